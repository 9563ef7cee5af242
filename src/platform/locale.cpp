#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>

char localeDecimalSeparator() {
  // A private locale object: the process-wide locale is left as it is.
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, loc);
  // A separator that is not one ASCII character cannot be written into cfg.ini faithfully.
  char sep = (radix != nullptr && radix[0] != '\0' && radix[1] == '\0' &&
              static_cast<unsigned char>(radix[0]) < 0x80)
                 ? radix[0]
                 : '.';
  freelocale(loc);
  return sep;
}
