// The common ground of the maker's windows: a top-level window made in code with its controls at
// fixed places, a modal loop, key preview and the keyboard rules of a dialog (Tab moves the
// focus, Enter presses the focused or the default button, Esc is the window's to decide).
//
// Places, sizes and fonts are described at 96 DPI; each window lays itself out at its own DPI and
// again when the system reports a new one (WM_DPICHANGED). The windows are Unicode windows: their
// own texts are UTF-16, while file names go in and out as ANSI text of the system code page.
//
// Every window runs on the one GUI thread; ProcessMessages is the message-loop turn that a long
// piece of work (the build) hands out so that its window stays responsive.
#ifndef F_FORM_H
#define F_FORM_H

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "f_fonts.h"
#include "f_text.h"

namespace tv {

// Private message that the main window and the progress window post to themselves once shown,
// with both parameters AfterShowParameter, so that their work starts after the window is on screen.
const UINT WM_AFTERSHOW = 0x0D00;
const WPARAM AfterShowParameter = 0x0D00;

// Modal results, as the message boxes count them.
const int ResultOk = IDOK;         // 1
const int ResultCancel = IDCANCEL; // 2

// How a control's size follows its text when the window is laid out.
enum ControlFit {
    FitNone,       // the size given
    FitText,       // a label: the extent of its text in its font
    FitLineHeight, // the width given, the height of one line of its font
    // A check box or radio button: the size given, grown about its middle where its line and the
    // room its focus rectangle keeps around the text need more height.
    FitCheck
};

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
    std::wstring Caption() const;

    // The form a window belongs to (its top-level window's form), or null.
    static tform* OfWindow(HWND window);

  protected:
    // Creates the window with a client area of the given size (at 96 DPI), centred over
    // centreOver (over the screen when null). The window class is registered under className on
    // first use.
    bool CreateForm(const wchar_t* className, const std::wstring& caption, int clientWidth,
                    int clientHeight, DWORD style, DWORD exStyle, HWND owner, HWND centreOver,
                    const FontSpec* font);
    // A child control at (left, top) in client coordinates, all at 96 DPI.
    HWND AddControl(int id, const wchar_t* windowClass, const wchar_t* text, DWORD style, int left,
                    int top, int width, int height, const FontSpec* font = nullptr,
                    DWORD exStyle = 0, ControlFit fit = FitNone);
    // A label that sizes itself to its text.
    HWND AddLabel(int id, const wchar_t* text, int left, int top, const FontSpec* font = nullptr,
                  DWORD extraStyle = 0);
    // Resizes a label to the extent of its text in its font.
    static void SizeLabelToText(HWND label);
    // A length of the 96-DPI description at the window's DPI.
    int Scaled(int value) const;
    // After the window has been laid out at a new DPI: what a form draws beyond its controls'
    // places and fonts (icons, list columns) follows here.
    virtual void DpiChanged() {}
    // Widens the client area, at this and every later DPI, where a control would come nearer
    // than margin (at 96 DPI) to its right edge: a text whose font is wider at the DPI or in the
    // system's language than its 96-DPI description allows. The window grows on both sides,
    // keeping its centre, and the controls in centred stay centred in the client area.
    void GrowToControls(int margin, const std::vector<HWND>& centred);
    // A control's rectangle in client coordinates.
    RECT ControlRect(HWND control) const;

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
    const FontSpec* formFont = nullptr;
    bool isMainForm = false;

  private:
    friend LRESULT CALLBACK FormWindowProc(HWND, UINT, WPARAM, LPARAM);
    friend bool PreviewFormMessage(MSG& message);
    bool HandleEnter(const MSG& message);
    bool Activate(WPARAM wParam);
    static LRESULT LinkColours(HDC dc);
    bool MoveInGroup(HWND control, UINT key);
    LRESULT CustomDraw(const NMCUSTOMDRAW& draw) const;
    bool FitsAs(HWND control, ControlFit fit) const;
    void Grow(const RECT* suggested);
    void NextControl(WPARAM wParam, LPARAM lParam);
    void PlaceControl(size_t index);
    void ApplyDpi(UINT newDpi, const RECT* suggested);
    SIZE FrameSize(int clientWidth, int clientHeight) const;
    int ControlsRight() const;

    // A control as the 96-DPI description places it.
    struct Placed {
        HWND control;
        int left, top, width, height;
        const FontSpec* font;
        ControlFit fit;
    };
    std::vector<Placed> placed;
    HWND handle = nullptr;
    int modalResult = 0;
    UINT dpi = 96;
    int clientWidth = 0, clientHeight = 0; // at 96 DPI
    bool growToControls = false;
    int growMargin = 0;        // at 96 DPI
    std::vector<HWND> centred; // kept in the middle of a grown client area
    int grownWidth = 0;        // the client width GrowToControls found at this DPI, 0 for none
    DWORD style = 0, exStyle = 0;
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

// The keyboard rules' turn at one message of a form's window (key preview, the control's key
// handler, Enter, the arrows, dialog navigation): true when one of them took it.
bool PreviewFormMessage(MSG& message);
// Hands one message to its window the way the forms expect: key preview, the control's key
// handler, Enter, dialog navigation, then the usual translation and dispatch.
void DispatchFormMessage(MSG& message);
// Handles every pending message, then returns (the build's message-loop turn). A WM_QUIT met here
// is posted again for the outer loop.
void ProcessMessages();

// A check box's or radio button's state.
bool IsChecked(HWND button);
void SetChecked(HWND button, bool checked);
// Simulates a click: the parent gets the button's BN_CLICKED.
void ClickButton(HWND button);

} // namespace tv

#endif
