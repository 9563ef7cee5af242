#include "measurement/conversion.h"
