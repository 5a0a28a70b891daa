// The program's fixed texts as the tests expect them, written once for all
// suites (and never taken from the program's own definitions).
#pragma once

#include <string>
#include <vector>

namespace zk::test {

inline const std::string kAttachLine = "Квелон ЗК-19 подключен";
inline const std::string kDetachLine = "Квелон ЗК-19 отключен";
inline const std::string kTitle = "Прошивка версии H1.06 для квелон ЗК-19";
inline const std::string kConnectPrompt = "Подключите устройство ";
inline const std::string kNoAccessLine = "Нет доступа к устройству";
// The simulated device's version, as the poll shows it.
inline const std::string kCurrentFirmwarePrefix = "Текущая версия прошивки ";
inline const std::string kVersionLine = kCurrentFirmwarePrefix + "F1.26";
inline const std::string kReloadLine = "Перезагрузите прошивку F1.26";
inline const std::string kErasedLine = "Очистка успешно";
inline const std::string kSuccessLine = "Прошивка успешно";
inline const std::string kFailureLine = "Сбой прошивки";
inline const std::string kBlockBox = "Сбой записи 1 ";
inline const std::string kWriteBox = "Ошибка записи";
inline const std::string kLowBatteryLine = "Зарядите батарею";

// A fixed text of the window, with the control that shows it.
struct ControlText {
  const char* control;
  std::string text;
};
// The captions the window's buttons, labels and check box have from the
// start, by object name.
inline const std::vector<ControlText> kCaptions = {
    {"B1", "Обновление прошивки"}, {"L33", "Серийный номер"},
    {"L44", "Батарейка"},          {"Button1", "Очистка экрана"},
    {"Button2", "Стереть чип"},    {"Button3", "Сереть биты опций"},
    {"Button4", "Запись номера"},  {"B5", "Установить биты записи"},
    {"Button6", "Button6"},        {"C5", "C5"},
};

}  // namespace zk::test
