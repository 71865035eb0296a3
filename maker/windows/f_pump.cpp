// The message pump of the forms: one message through the keyboard rules to its window, and the
// message-loop turn a long piece of work hands out.
#include "f_form.h"

namespace tv {

void DispatchFormMessage(MSG& message) {
    if (PreviewFormMessage(message)) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

void ProcessMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        DispatchFormMessage(message);
    }
}

} // namespace tv
