// A text box that holds a file or folder name: it shows the name's display
// form and keeps the name's bytes alongside, so that a name that is not
// UTF-8 is opened as it is. Once the user edits the text, or the text is
// set by other means, the name is the text itself (in UTF-8).
#pragma once

#include <QByteArray>
#include <QLineEdit>
#include <QString>

namespace quondel {

class NameBox : public QLineEdit {
    Q_OBJECT

public:
    explicit NameBox(QWidget* parent = nullptr);

    // Shows `bytes` in its display form and keeps them as the name.
    void setName(const QByteArray& bytes);
    // The name the box holds, as bytes to open.
    QByteArray name() const;

    // What the box holds, to be put back as it was.
    struct Held {
        QString text;
        QByteArray bytes;  // null when the text is the name
    };
    Held held() const;
    void restore(const Held& held);

private:
    QString shown_;     // the text setName showed
    QByteArray bytes_;  // the name it kept; null when none is kept
};

}  // namespace quondel
