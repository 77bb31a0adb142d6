#include "comrt/connpoint.h"
