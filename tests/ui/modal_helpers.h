#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>

// Modal boxes under test: opened by the code under test, inspected and closed from a timer.
// Runs `check` on the modal window once it is up, then closes it with `key`.
inline void whenModal(std::function<void(QWidget*)> check, Qt::Key key) {
  QTimer::singleShot(0, [check, key] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    check(modal);
    // Let timers tick while it is up.
    QTimer::singleShot(120, [modal, key] { QTest::keyClick(modal, key); });
  });
}
