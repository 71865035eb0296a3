// The common ground of the maker's windows: a top-level window made in code with its controls at
// fixed pixel places, a modal loop, key preview and the keyboard rules of a dialog (Tab moves the
// focus, Enter presses the focused or the default button, Esc is the window's to decide).
//
// Every window runs on the one GUI thread; ProcessMessages is the message-loop turn that a long
// piece of work (the build) hands out so that its window stays responsive.
#ifndef F_FORM_H
#define F_FORM_H

#include <windows.h>

#include <string>
#include <vector>

namespace tv {

// Private message that the main window and the progress window post to themselves once shown,
// with both parameters AfterShowParameter, so that their work starts after the window is on screen.
const UINT WM_AFTERSHOW = 0x0D00;
const WPARAM AfterShowParameter = 0x0D00;

// Modal results, as the message boxes count them.
const int ResultOk = IDOK;         // 1
const int ResultCancel = IDCANCEL; // 2

class tform {
  public:
    tform() = default;
    tform(const tform&) = delete;
    tform& operator=(const tform&) = delete;
    virtual ~tform();

    HWND Handle() const { return handle; }
    // Shows the window modally: every other window of the thread is disabled until ModalResult is
    // set (or the application quits). Returns the modal result.
    int ShowModal();
    // Shows the window modelessly (the main window).
    void Show();
    void SetModalResult(int result) { modalResult = result; }
    int ModalResult() const { return modalResult; }
    bool Visible() const { return handle && IsWindowVisible(handle); }
    std::string Caption() const;

    // The form a window belongs to (its top-level window's form), or null.
    static tform* OfWindow(HWND window);

  protected:
    // Creates the window with a client area of the given size, centred over centreOver (over the
    // screen when null). The window class is registered under className on first use.
    bool CreateForm(const char* className, const char* caption, int clientWidth, int clientHeight,
                    DWORD style, DWORD exStyle, HWND owner, HWND centreOver, HFONT font);
    // A child control at (left, top) in client coordinates.
    HWND AddControl(int id, const char* windowClass, const char* text, DWORD style, int left,
                    int top, int width, int height, HFONT font = nullptr, DWORD exStyle = 0);
    // A label that sizes itself to its text.
    HWND AddLabel(int id, const char* text, int left, int top, HFONT font = nullptr,
                  DWORD extraStyle = 0);
    // Resizes a label to the extent of its text in its font.
    static void SizeLabelToText(HWND label);

    // The window procedure of this form; the default handles activation, the default button and
    // the close box (cancel result for a modal window).
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Runs before the window appears (OnShow).
    virtual void FormShow() {}
    // Key preview: sees every key pressed in the window before the focused control does. Return
    // true to consume the key.
    virtual bool FormKeyDown(UINT /*key*/) { return false; }
    // A key pressed in one control, after the preview; true consumes it.
    virtual bool ControlKeyDown(HWND /*control*/, UINT /*key*/) { return false; }
    // WM_COMMAND from a control (a click, an edit change).
    virtual void Command(int /*id*/, int /*code*/, HWND /*control*/) {}
    // The button that Enter presses when no other button has the focus.
    virtual HWND DefaultButton() const { return nullptr; }
    // WM_CLOSE: a modal form closes with the cancel result, the main window destroys itself.
    virtual void FormClose();
    // Link labels are drawn blue on the button face and show the hand cursor.
    virtual bool IsLink(HWND /*control*/) const { return false; }
    // Whether this Enter key-down may press a button; one refused is dropped.
    virtual bool AcceptsEnter(const MSG& /*message*/) const { return true; }

    // The control that gets the focus when the window is shown or activated again.
    HWND activeControl = nullptr;
    HFONT formFont = nullptr;
    bool isMainForm = false;

  private:
    friend LRESULT CALLBACK FormWindowProc(HWND, UINT, WPARAM, LPARAM);
    friend bool PreviewFormMessage(MSG& message);
    bool HandleEnter(const MSG& message);
    bool Activate(WPARAM wParam);
    static LRESULT LinkColours(HDC dc);
    bool MoveInGroup(HWND control, UINT key);
    void NextControl(WPARAM wParam, LPARAM lParam);

    HWND handle = nullptr;
    int modalResult = 0;
};

// The other windows of the thread, disabled while a modal window or box is up: every visible and
// enabled top-level window of the thread but the one excepted. Restore (or the destructor) enables
// them again, the last disabled first.
class DisabledWindows {
  public:
    explicit DisabledWindows(HWND except);
    DisabledWindows(const DisabledWindows&) = delete;
    DisabledWindows& operator=(const DisabledWindows&) = delete;
    ~DisabledWindows() { Restore(); }
    void Restore();

  private:
    HWND except;
    std::vector<HWND> windows;
    static BOOL CALLBACK DisableOne(HWND window, LPARAM data);
};

// Hands one message to its window the way the forms expect: key preview, the control's key
// handler, Enter, dialog navigation, then the usual translation and dispatch.
void DispatchFormMessage(MSG& message);
// Handles every pending message, then returns (the build's message-loop turn). A WM_QUIT met here
// is posted again for the outer loop.
void ProcessMessages();

// Fonts the windows use; created once and kept for the whole run.
HFONT MakeFont(const char* face, int pixelHeight, bool bold = false, bool underline = false,
               BYTE charset = DEFAULT_CHARSET, BYTE pitchAndFamily = DEFAULT_PITCH | FF_DONTCARE);
// The system's dialog font.
HFONT DialogFont();
// A face that draws bold at any size: wanted itself when it has a bold style of its own or is a
// raster font (which the system emboldens by overstriking), else the first common face installed
// with a bold style, else wanted. An outline face without a bold style is only thickened a little
// by the font engine, which at title sizes reads as normal weight.
std::string BoldCapableFace(const char* wanted);

// The text of a window ("" for none).
std::string WindowText(HWND window);
bool IsChecked(HWND button);
void SetChecked(HWND button, bool checked);
// Simulates a click: the parent gets the button's BN_CLICKED.
void ClickButton(HWND button);

} // namespace tv

#endif
