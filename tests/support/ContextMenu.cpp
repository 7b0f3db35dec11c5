#include "ContextMenu.h"

#include "EventLoopWait.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QWebEngineView>

QMenu* OpenContextMenu(QWebEngineView* view, const QPoint& at)
{
    QWidget* input = view->focusProxy();
    QMenu* menu = nullptr;
    for (int attempt = 0; attempt < 10 && menu == nullptr; ++attempt) {
        QMouseEvent press(QEvent::MouseButtonPress, at, input->mapToGlobal(at), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, input->mapToGlobal(at), Qt::RightButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(input, &press);
        QApplication::sendEvent(input, &release);
        WaitFor(
            [&] {
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return menu != nullptr;
            },
            2000);
    }
    return menu;
}
