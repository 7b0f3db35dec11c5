#pragma once

#include <QPoint>

class QMenu;
class QWebEngineView;

// The context menu the view opens for a right click at `at`, once the engine has answered; null
// when none opened. A click that comes before the engine can hit-test the page is lost, so it is
// given again.
QMenu* OpenContextMenu(QWebEngineView* view, const QPoint& at);
