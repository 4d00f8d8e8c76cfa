// The usage payload of one compute run, from the run's per-node data: the figures every element's editor
// holds (its input triangles, whether it uses hard edges) with the run's own outcome.
#pragma once

#include "RetopologyMessages.h"

#include <ZendaSDK/Tab.h>

#include <string>

class RetopologyComponentData;

// The figures of the run over every element of every data in run order (the elements of data 0 first).
// Null entries of the list are skipped.
RetopologyRunFigures CollectRetopologyRunFigures(const Tab<RetopologyComponentData*>& data, int engineType, int target,
                                                 int succeeded, bool cancelled, const std::wstring& statusMessage,
                                                 int seconds, int memoryMiB);

// Collects the figures and sends the "KRETOPOLOGY" payload (nothing while data collection is off or without
// elements). True when a payload was handed to the service.
bool SendRetopologyAnalytics(const Tab<RetopologyComponentData*>& data, int engineType, int target, int succeeded,
                             bool cancelled, const std::wstring& statusMessage, int seconds, int memoryMiB);
