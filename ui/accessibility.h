// What the window's controls offer assistive technology (screen readers
// and automation tools, through AT-SPI on Linux and UI Automation on
// Windows) where Qt's own accessible interfaces do not fit them. Each
// function marks its widget; the interfaces are made when they are asked
// for, so a mark holds whenever a tool first looks.
#pragma once

#include <QString>

class QLabel;
class QListWidget;
class QWidget;

namespace zk {

class ProgressBar;

// Out of every tool's reach: `widget` is not among its parent's accessible
// children, and it offers no action, no name and no relation to anyone who
// finds it some other way. Its parent must be a plain QWidget (the window).
void hideFromAssistiveTechnology(QWidget* widget);

// `bar` tells the position it follows in percent of its range, 0 to 100,
// rounded down as the bar's own text would be.
void tellProgressInPercent(ProgressBar* bar);

// `list` is lines to read (the log): each item is named by its text and
// offers no action (Qt's items offer a Toggle of their selection, which
// here means nothing).
void offerLinesToRead(QListWidget* list);

// `label` shows a value that changes; its accessible name says what it is
// before what it shows ("Батарейка: 4000мВ"), and only what it is while it
// is empty, so that a screen reader never meets it nameless.
void nameReadout(QLabel* label, const QString& what);

}  // namespace zk
