/*
 * Picks a noun's form from the last one or two digits of the number's magnitude.
 */
#include "app/demo/russian_plural.h"

namespace zk::demo {

QString pluralForm(long long n, const RussianForms& forms) {
  const long long magnitude = n < 0 ? -n : n;
  const long long lastTwo = magnitude % 100;
  const long long last = magnitude % 10;
  // Tested before the last digit: 112 ends in 2 but takes `many`, while 22 takes `few`.
  if (lastTwo >= 11 && lastTwo <= 14) return QString::fromUtf8(forms.many);
  if (last == 1) return QString::fromUtf8(forms.one);
  if (last >= 2 && last <= 4) return QString::fromUtf8(forms.few);
  return QString::fromUtf8(forms.many);
}

QString counted(long long n, const RussianForms& forms) {
  return QString::number(n) + u' ' + pluralForm(n, forms);
}

}  // namespace zk::demo
