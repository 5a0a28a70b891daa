#include "ui/main_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTimer>
#include <utility>

#include "protocol/feature_channel.h"
#include "ui/accessibility.h"
#include "ui/bold_text_style.h"
#include "ui/progress_bar.h"
#include "update/updater_core.h"

namespace zk {
namespace {

constexpr int kPanelWidth = 187;
constexpr int kButton1Height = 25;
constexpr int kLogItemHeight = 14;

// The log's rows are 14 pixels high whatever the font says.
class LogRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(kLogItemHeight);
    return size;
  }
};

QString qt(const std::string& utf8) { return QString::fromStdString(utf8); }

template <typename Widget, typename... Args>
Widget* make(QWidget* parent, const char* name, Args&&... args) {
  auto* widget = new Widget(parent, std::forward<Args>(args)...);
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QLabel* makeLabel(QWidget* parent, const char* name, int left, int top, const QFont& font) {
  auto* label = make<QLabel>(parent, name);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QRect& geometry,
                        const char* caption, Qt::FocusPolicy focus) {
  auto* button = make<QPushButton>(parent, name);
  button->setGeometry(geometry);
  button->setText(QString::fromUtf8(caption));
  button->setFocusPolicy(focus);
  button->setAutoDefault(false);
  return button;
}

}  // namespace

TMForm::TMForm(Dependencies deps)
    : QWidget(nullptr),
      endQelvar_(deps.parts.endQelvar),
      firmware_(deps.parts.firmware),
      timerResolution_(deps.parts.timerResolution) {
  setObjectName(QStringLiteral("MForm"));
  // A fixed single border with system menu and minimise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);

  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  setAutoFillBackground(true);

  loadWindowFaces(deps.faceDir);
  const WindowFonts fonts = makeWindowFonts();
  setFont(fonts.window);

  buildControls(fonts);
  buildTimers();

  core_ = std::make_unique<UpdaterCore>(*this, deps.box, deps.wait, firmware_);
  HID = deps.parts.makeHidStack(core_->notifications(), this, deps.recorder);
  core_->setController(*HID);

  Timer1->start();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }

  FormCreate();
}

TMForm::~TMForm() {
  // No tick may reach the logic while it is being taken apart.
  Timer1->stop();
  Timer2->stop();
  Timer3->stop();
  HID.reset();
  releaseFineTimers();
}

void TMForm::buildControls(const WindowFonts& fonts) {
  B1 = makeButton(this, "B1", {8, 5, 370, 42}, "", Qt::StrongFocus);
  B1->setFont(fonts.b1);
  B1->setEnabled(false);
  // The window shows no hints; the text is kept for whoever reads it.
  B1->setProperty("hint", QString::fromUtf8("Жмем для обновления прошивки"));
  connect(B1, &QPushButton::clicked, this, &TMForm::B1Click);

  Pr1 = make<ProgressBar>(this, "Pr1");
  Pr1->setGeometry(8, 53, 370, 16);
  Pr1->setRange(0, kProgressMaxInitial);
  Pr1->setValue(0);
  Pr1->setTextVisible(false);
  Pr1->setFocusPolicy(Qt::NoFocus);

  Label1 = makeLabel(this, "Label1", 11, 70, fonts.label1);
  // Their bold stays bold at any display scale.
  auto* boldText = new BoldTextStyle;
  boldText->setParent(this);
  B1->setStyle(boldText);
  Label1->setStyle(boldText);
  L33 = makeLabel(this, "L33", 8, 107, fonts.caption);

  E1 = make<QLineEdit>(this, "E1");
  E1->setGeometry(8, 129, 257, 21);
  E1->setFocusPolicy(Qt::ClickFocus);

  L44 = makeLabel(this, "L44", 280, 107, fonts.caption);
  L3 = makeLabel(this, "L3", 280, 129, fonts.battery);

  Panel1 = make<QFrame>(this, "Panel1");
  Panel1->setFrameShape(QFrame::NoFrame);
  Panel1->setGeometry(kClientWidth - kPanelWidth, 0, kPanelWidth, kClientHeight);

  LB = make<QListWidget>(Panel1, "LB");
  LB->setGeometry(0, 0, kPanelWidth, kClientHeight - kButton1Height);
  LB->setFont(fonts.log);
  LB->setItemDelegate(new LogRowDelegate(LB));
  LB->setUniformItemSizes(true);
  LB->setTextElideMode(Qt::ElideNone);
  LB->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  LB->setFocusPolicy(Qt::ClickFocus);

  Button1 = makeButton(Panel1, "Button1",
                       {0, kClientHeight - kButton1Height, kPanelWidth, kButton1Height}, "",
                       Qt::ClickFocus);
  connect(Button1, &QPushButton::clicked, this, &TMForm::Button1Click);

  // The service controls lie outside the client area, out of reach.
  Button2 = makeButton(this, "Button2", {19, 343, 135, 25}, "Стереть чип", Qt::ClickFocus);
  Button3 = makeButton(this, "Button3", {19, 316, 134, 25}, "Сереть биты опций", Qt::ClickFocus);
  Button4 = makeButton(this, "Button4", {192, 271, 133, 25}, "Запись номера", Qt::StrongFocus);
  B5 = makeButton(this, "B5", {30, 271, 145, 25}, "Установить биты записи", Qt::ClickFocus);
  Button6 = makeButton(this, "Button6", {160, 316, 137, 52}, "Button6", Qt::ClickFocus);
  for (QPushButton* hidden : {Button2, Button3, Button4, B5, Button6}) hidden->hide();
  connect(Button2, &QPushButton::clicked, this, &TMForm::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TMForm::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TMForm::Button4Click);
  connect(B5, &QPushButton::clicked, this, &TMForm::B5Click);
  connect(Button6, &QPushButton::clicked, this, &TMForm::Button6Click);

  // Shown and enabled below the client area, so nobody sees it; it must
  // not take the keyboard focus either, or a stray space bar would write
  // the device's serial EEPROM.
  C5 = make<QCheckBox>(this, "C5");
  C5->setGeometry(192, 216, 97, 17);
  C5->setText(QStringLiteral("C5"));
  C5->setFocusPolicy(Qt::NoFocus);
  connect(C5, &QCheckBox::toggled, this, &TMForm::CheckBox1Click);

  QWidget* const order[] = {B1, Pr1, E1, Button2, Button3, Button4, B5, Button6, LB, Button1, C5};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  describeForAssistiveTechnology();
}

void TMForm::describeForAssistiveTechnology() {
  // Out of reach for screen readers and automation tools as for the mouse
  // and the keyboard: an erase pressed that way would leave a device that
  // calls itself current.
  for (QPushButton* hidden : {Button2, Button3, Button4, B5, Button6}) {
    hideFromAssistiveTechnology(hidden);
  }
  // The captions beside their fields name them; no text on the window
  // changes.
  L33->setBuddy(E1);
  L44->setBuddy(L3);
  nameReadout(L3, QString::fromUtf8("Батарейка"));
  nameReadout(Label1, QString::fromUtf8("Состояние"));
  Pr1->setAccessibleName(QString::fromUtf8("Ход обновления"));
  tellProgressInPercent(Pr1);
  LB->setAccessibleName(QString::fromUtf8("Журнал событий"));
  offerLinesToRead(LB);
  // What the box does, not its caption, which only names the control.
  C5->setAccessibleName(QString::fromUtf8("Служебный флаг в EEPROM серийного номера"));
}

void TMForm::buildTimers() {
  Timer1 = make<QTimer>(this, "Timer1");
  Timer1->setInterval(kTimer1IntervalMs);
  Timer2 = make<FineTimer>(this, "Timer2", kTimer2IntervalMs);
  Timer3 = make<FineTimer>(this, "Timer3", kTimer3IntervalMs);
  connect(Timer1, &QTimer::timeout, this, [this] { core_->Timer1Timer(); });
  connect(Timer2, &FineTimer::timeout, this, [this] { core_->Timer2Timer(); });
  connect(Timer3, &FineTimer::timeout, this, [this] { core_->Timer3Timer(); });
}

void TMForm::FormCreate() {
  core_->FormCreate();
  if (endQelvar_) endQelvar_();
  setTitle(StartTitle(firmware_.version));
  B1->setText(QString::fromUtf8("Обновление прошивки"));
  L33->setText(QString::fromUtf8("Серийный номер"));
  L33->adjustSize();
  L44->setText(QString::fromUtf8("Батарейка"));
  L44->adjustSize();
  Button1->setText(QString::fromUtf8("Очистка экрана"));
}

void TMForm::FormClose() { core_->FormClose(); }

void TMForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
  emit closed();
}

void TMForm::keyPressEvent(QKeyEvent* event) {
  // A focused push button takes Enter as it takes the space bar, as on
  // Windows; Qt leaves Enter to a dialog's default button, so it comes
  // here unused. Once a key press, not again while the key repeats: a
  // held key must not start what the first press started once more.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  auto* button = qobject_cast<QPushButton*>(focusWidget());
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && button &&
      button->isEnabled() && button->isVisible()) {
    if (!event->isAutoRepeat()) button->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TMForm::B1Click() {
  emit updateStarting();
  holdFineTimers();
  core_->B1Click();
}

void TMForm::holdFineTimers() {
  if (fineTimers_) return;  // a click inside a box of the update it started
  timerResolution_.request();
  fineTimers_ = true;
}

void TMForm::releaseFineTimers() {
  if (!fineTimers_) return;
  fineTimers_ = false;
  timerResolution_.release();
}
void TMForm::Button1Click() { clearLog(); }

template <typename Handler>
void TMForm::service(Handler handler) {
  try {
    handler(core_->service());
  } catch (const DeviceFailure&) {
    // No device: nothing was sent and there is nothing to tell.
  }
}

void TMForm::Button2Click() {
  service([](ServiceControls& s) { s.Button2Click(); });
}
void TMForm::Button3Click() {
  service([](ServiceControls& s) { s.Button3Click(); });
}
void TMForm::Button4Click() {
  service([](ServiceControls& s) { s.Button4Click(); });
}
void TMForm::B5Click() {
  service([](ServiceControls& s) { s.B5Click(); });
}
void TMForm::Button6Click() {
  service([](ServiceControls& s) { s.Button6Click(); });
}
void TMForm::CheckBox1Click() {
  const bool ticked = C5->isChecked();
  service([ticked](ServiceControls& s) { s.CheckBox1Click(ticked); });
}

void TMForm::appendLog(const std::string& line) {
  // Added below the visible rows without scrolling to them.
  LB->addItem(qt(line));
}

void TMForm::setTitle(const std::string& text) { setWindowTitle(qt(text)); }

void TMForm::setLabel1(const std::string& text) {
  Label1->setText(qt(text));
  Label1->adjustSize();
}

void TMForm::setL3(const std::string& text) {
  L3->setText(qt(text));
  L3->adjustSize();
}

void TMForm::setE1(const std::string& text) { E1->setText(qt(text)); }
void TMForm::clearLog() { LB->clear(); }
void TMForm::setProgressMax(int maximum) { Pr1->followMaximum(maximum); }
void TMForm::setProgressPosition(int position) { Pr1->follow(position); }
void TMForm::setB1Enabled(bool enabled) { B1->setEnabled(enabled); }

namespace {
// Enabling a running timer leaves its period alone, as it does not change
// its state.
template <typename Timer>
void enable(Timer* timer, bool enabled) {
  if (!enabled) {
    timer->stop();
  } else if (!timer->isActive()) {
    timer->start();
  }
}
}  // namespace

void TMForm::setTimerEnabled(TimerId id, bool enabled) {
  switch (id) {
    case TimerId::Timer1: enable(Timer1, enabled); return;
    case TimerId::Timer2: enable(Timer2, enabled); return;
    case TimerId::Timer3: enable(Timer3, enabled); return;
  }
}

void TMForm::updateEnded() { releaseFineTimers(); }

bool TMForm::timerEnabled(TimerId id) const {
  switch (id) {
    case TimerId::Timer1: return Timer1->isActive();
    case TimerId::Timer2: return Timer2->isActive();
    case TimerId::Timer3: return Timer3->isActive();
  }
  return false;
}

}  // namespace zk
