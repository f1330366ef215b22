#include "xmltest.h"
