/*
 * Turns a dialog's outcome into yes or no and rejects a dialog whose buttons cannot be answered.
 */
#include "platform/dialog.hpp"

namespace korvane::platform {

bool dialog_accepted(const MessageDialog& dialog, std::optional<std::size_t> chosen)
{
    // Three buttons closed without a choice give index 2, so false; one button gives 0, so true.
    const std::size_t last = dialog.buttons.empty() ? 0 : dialog.buttons.size() - 1;
    const std::size_t index = chosen.value_or(last);
    return index == 0;
}

Result<void> check_message_dialog(const MessageDialog& dialog)
{
    if (dialog.buttons.empty()) return fail(std::string(messages::dialog_without_buttons_error));
    if (dialog.default_button >= dialog.buttons.size())
        return fail(std::string(messages::dialog_default_out_of_range_error));
    return {};
}

}  // namespace korvane::platform
