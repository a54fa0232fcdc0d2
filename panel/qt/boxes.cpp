/*
 * Builds the same warning box in two ways: on the stack with a nested event loop, or on the heap
 * with a callback.
 */
#include "boxes.h"

#include <QMessageBox>

namespace panel::qt {

void ShowWarningBox(const QString& text) {
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kWarningCaption), text,
                  QMessageBox::Ok);
  box.exec();
}

void ShowWarningBoxLater(const QString& text, std::function<void()> closed) {
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kWarningCaption), text,
                              QMessageBox::Ok);
  // Nobody keeps a pointer to this box, so it has to delete itself once closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)](int) {
    if (closed) closed();
  });
  box->show();
}

}  // namespace panel::qt
