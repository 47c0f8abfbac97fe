// The processing-directory dialog. Every folder and drive chosen here is
// also set in the script-file dialog's lists.
#pragma once

#include "chooser_dialog.h"

namespace quondel {

class Form2 : public ChooserDialog {
    Q_OBJECT

public:
    explicit Form2(Program& program);

    void onDriveChanged() override;
    void onDirectoryChanged() override;
    // Apply: writes the file list's folder and "/" into the main window's
    // processing directory, then closes.
    void apply() override;
};

}  // namespace quondel
