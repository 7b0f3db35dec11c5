#pragma once

#include "shell/LoadFailure.h"

#include <QWebEngineLoadingInfo>
#include <optional>

// The engine's side of the classification of failed loads.

// The class of a failed load from the engine's error domain and code.
LoadFailureClass ClassifyLoadFailure(QWebEngineLoadingInfo::ErrorDomain domain, int errorCode);

// The failure a main-frame load ended with, or none: a load that succeeded or was stopped, and
// an HTTP error answered with a page of the server's own, which the engine shows as it is.
std::optional<LoadFailure> LoadFailureFromLoadingInfo(const QWebEngineLoadingInfo& info);
