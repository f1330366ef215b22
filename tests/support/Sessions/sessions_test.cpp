#include "qvtest.h"
