// The standard sets of the analog front-end filters: crossbar, TV tuner and TV audio. Their
// handlers use the same settings entries as the custom items.
#pragma once

#include "platform/ks/KsProperty.h"

extern const KSPROPERTY_SET g_CrossbarSet;
extern const KSPROPERTY_SET g_TunerSet;
extern const KSPROPERTY_SET g_TvAudioSet;
