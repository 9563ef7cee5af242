#pragma once

// The decimal separator of the user's locale (LC_ALL, LC_NUMERIC, LANG as the C library
// resolves them), read afresh on every call.
char localeDecimalSeparator();
