// The crossbar, TV tuner and TV audio filters: registered without kernel-streaming pins so that
// the graph builder joins them to the capture filter through mediums of this device's Id, each
// opened through its own factory.
#pragma once

#include "driver/core/Device.h"

// Registers the pinless filters the settings and model ask for and creates their factories.
// Registration results are ignored; the first failing factory ends the operation with its status.
NTSTATUS CreatePinlessFilters(CDevice* pDevice, NTSTATUS status);
