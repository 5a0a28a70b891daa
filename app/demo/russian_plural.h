// Counted nouns in Russian: "1 отправка", "2 отправки", "5 отправок".
#pragma once

#include <QString>

namespace zk::demo {

// The forms a Russian noun (or phrase) takes after a number: after 1, 21,
// 101 ... (`one`), after 2-4, 22-24 ... (`few`), after 0, 5-20, 25-30 ...
// (`many`).
struct RussianForms {
  const char* one;
  const char* few;
  const char* many;
};

// The form that follows `n`.
QString pluralForm(long long n, const RussianForms& forms);
// `n` and its form: "21 отправка".
QString counted(long long n, const RussianForms& forms);

}  // namespace zk::demo
