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
    // The window runs the build of `request`, the request the main window has validated.
    explicit Tfprogress(const BuildRequest& request);

    void ClearLabels();
    void SetSourceLine(const std::string& text);
    void SetTargetLine(const std::string& text);
    // Puts one update on screen (positions and, unless keepSize, the size line).
    void ShowProgress(int32_t filePosition, int32_t totalPosition, bool setSize,
                      const std::string& sizeText);
    bool CancelRequested() const { return cancelRequested; }

  protected:
    void FormCreate();
    void FormShow() override;
    void FormClose() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void Command(int id, int code, HWND control) override;
    void WMAfterShow(WPARAM wParam, LPARAM lParam);
    void bcancelClick();

  private:
    HWND lsource = nullptr, ltarget = nullptr, lsize = nullptr;
    HWND pbfile = nullptr, pbtotal = nullptr, bcancel = nullptr;
    BuildRequest request;
    bool cancelRequested = false; // set by Cancel, polled by the build at its message-loop turns
};

// The progress window of the build that runs from the main window; null otherwise.
extern Tfprogress* fprogress;

// The build job's surroundings on the windowed road: the message boxes, the saved settings, the
// icon transplant and, when `window` is given, that progress window with its message-loop turns
// and its Cancel (the window is the host's context).
BuildHost WindowedBuildHost(Tfprogress* window = nullptr);

} // namespace tv

#endif
