#include "measurement/numbers.h"
