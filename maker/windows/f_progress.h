// The build progress window: a small modal window that runs a build started from the main window,
// shows the progress of the current file and of the whole build, and offers Cancel.
#ifndef F_PROGRESS_H
#define F_PROGRESS_H

#include <stdint.h>

#include <string>

#include "f_form.h"
#include "tvbuild.h"

namespace tv {

enum ProgressControlId {
    id_lfile = 301,
    id_lsource_progress,
    id_pbfile,
    id_ltotal,
    id_ltarget_progress,
    id_pbtotal,
    id_llsize,
    id_lsize,
    id_bcancel,
};

class Tfprogress : public tform {
  public:
    // A window owned by and centred over owner, with the caption given (the main window's at this
    // moment); its build runs the request the main window has validated, with options.
    Tfprogress(HWND owner, const std::wstring& caption, const BuildRequest& request,
               const BuildOptions& options);

    void ClearLabels();
    void SetSourceLine(const std::string& text);
    void SetTargetLine(const std::string& text);
    // Puts one update on screen (positions and, unless keepSize, the size line).
    void ShowProgress(int32_t filePosition, int32_t totalPosition, bool setSize,
                      const std::string& sizeText);
    bool CancelRequested() const { return cancelRequested; }
    // A close request to the main window: the build stops as for Cancel, and without the warning
    // box, since the program ends right after it.
    void CancelForClose();
    bool ClosingProgram() const { return closingProgram; }

  protected:
    void FormCreate(HWND owner, const std::wstring& caption);
    void FormShow() override;
    void FormClose() override;
    bool FormKeyDown(UINT key) override;
    bool AcceptsEnter(const MSG& message) const override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void Command(int id, int code, HWND control) override;
    void WMAfterShow(WPARAM wParam, LPARAM lParam);
    void bcancelClick();

  private:
    BuildRequest request;
    BuildOptions buildOptions;
    HWND lsource = nullptr, ltarget = nullptr, lsize = nullptr;
    HWND pbfile = nullptr, pbtotal = nullptr, bcancel = nullptr;
    bool cancelRequested = false; // set by Cancel, polled by the build at its message-loop turns
    bool closingProgram = false;  // the cancel came from a close request to the main window
    DWORD shownAt = 0;            // tick count when the window was shown
};

// The progress display of window: does nothing without one.
void UpdateProgress(Tfprogress* window, int32_t fileDone, int32_t fileSize, int64_t doneTotal,
                    int64_t total);

} // namespace tv

#endif
