// The processing-directory dialog. Every folder and drive chosen here is
// also set in the script-file dialog's lists.
#pragma once

#include "chooser_dialog.h"

namespace quondel {

class Form2 : public ChooserDialog {
    Q_OBJECT

public:
    explicit Form2(Program& program);

    void Drive1_Change() override;
    void Dir1_Change() override;
    // Apply: writes the file list's folder and "/" into the main window's
    // processing directory, then closes.
    void Command1_Click() override;
};

}  // namespace quondel
