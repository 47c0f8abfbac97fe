// The script-file dialog: its Apply names the script file in the main
// window and loads it.
#pragma once

#include "chooser_dialog.h"

namespace quondel {

class Form3 : public ChooserDialog {
    Q_OBJECT

public:
    explicit Form3(Program& program);

    void Drive1_Change() override;
    void Dir1_Change() override;
    // Apply: writes the selected file's full name into the main window's
    // script-file box and loads it, then closes. A failed load is shown;
    // the box gets its earlier text back and the dialog stays open.
    void Command1_Click() override;
};

}  // namespace quondel
