#include "name_box.h"

#include "file_names.h"

namespace quondel {

NameBox::NameBox(QWidget* parent) : QLineEdit(parent) {
    // The user's own text replaces the kept name.
    connect(this, &QLineEdit::textEdited, this, [this] { bytes_ = QByteArray(); });
}

void NameBox::setName(const QByteArray& bytes) {
    shown_ = shownPath(bytes);
    bytes_ = bytes.isNull() ? QByteArray("") : bytes;  // an empty name is still kept
    setText(shown_);
}

QByteArray NameBox::name() const {
    if (!bytes_.isNull() && text() == shown_) return bytes_;
    return text().toUtf8();
}

NameBox::Held NameBox::held() const {
    const bool kept = !bytes_.isNull() && text() == shown_;
    return {text(), kept ? bytes_ : QByteArray()};
}

void NameBox::restore(const Held& held) {
    shown_ = held.text;
    bytes_ = held.bytes;
    setText(held.text);
}

}  // namespace quondel
