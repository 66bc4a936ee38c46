// The custom property set as the capture filters carry it: every item in one table, under the
// set's identifier and under its alternate identifier.
#pragma once

#include "platform/ks/KsProperty.h"

// Builds the item table and hangs the set on the video and audio capture filters' automation
// tables (g_FilterAutomationTables), the video capture filters with the standard video sets ahead
// of it; the crossbar, tuner and TV audio filters get their standard sets. Called once at driver
// entry, before any device starts.
void InstallCustomPropertyTables();

// The joined item table, in ascending identifier order (empty before the install).
const KSPROPERTY_ITEM* CustomPropertyItems(ULONG* pCount);
