#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace lumotra::test {

// Answers a notice with a real click on its OK button. Windows tells Qt which window is modal
// through its own events, so they are processed after the click; under Wine a box not yet on
// screen may miss the mouse, and is then pressed directly.
inline void press_ok(QMessageBox* box) {
    const QPointer<QMessageBox> open = box; // the box deletes itself once closed
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    QApplication::processEvents();
    if (open && open->isVisible()) {
        open->button(QMessageBox::Ok)->click();
        QApplication::processEvents();
    }
}

} // namespace lumotra::test
