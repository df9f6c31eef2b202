// Properties as the radio library reads and writes them: the platform property
// service, including the radio library's names (ril_property_get, getProperty ...).
#pragma once

#include "property.h"
