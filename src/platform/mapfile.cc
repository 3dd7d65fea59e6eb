#include "platform/mapfile.h"
