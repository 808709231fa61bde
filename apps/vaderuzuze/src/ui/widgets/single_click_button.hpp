#pragma once
// A button of a list whose rows go away when it is pressed: the row below
// moves up under the pointer, and the second press of a double click would
// press the same button of the next row (the next folder's "Beobachtung
// entfernen", the next invoice's "Akzeptieren"). Such a button takes single
// clicks only; the second press of a double click reaches nothing.
class QAbstractButton;

namespace vaderuzuze::ui {

void takeSingleClicksOnly(QAbstractButton* button);

}  // namespace vaderuzuze::ui
