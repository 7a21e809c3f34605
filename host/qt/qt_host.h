// The Linux host: the window and message boxes on Qt 6 Widgets, process
// start and program directory from host/posix.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace host::qt {

class QtHost : public Host {
 public:
  QtHost();
  ~QtHost() override;

  std::string ProgramDirectory() override;
  void SetPointer(Pointer pointer) override;
  Answer ShowMessage(const std::string& text, const std::string& title, Icon icon, Buttons buttons) override;
  LaunchResult Launch(const std::string& path, WindowMode mode) override;
  int RunWindow(const WindowDesign& design, WindowEvents& events) override;
  void SetLabelColour(ControlId label, Colour colour) override;
  void CopyPicture(ControlId from, ControlId to) override;
  void FocusControl(ControlId control) override;
  void EndProgram() override;

  // The steps of RunWindow before the event loop: realizes the design as a
  // top-level window and raises Load. The window is not shown yet. Tests
  // use it to look at the window without running it.
  QWidget* Realize(const WindowDesign& design, WindowEvents& events);
  // Shows the realized window centred on its screen.
  void ShowCentred();

  QWidget* window() const { return window_; }
  // The widget that realizes control `id`.
  QWidget* control(ControlId id) const { return controls_.at(id); }

 private:
  class EventRouter;

  // Sets up what reaping a started setup needs, while descriptors are free.
  static void PrepareReaping();

  // Hands the window's input to the design, or holds it while a box runs.
  // Input can reach the window only once the box has closed, yet Qt hands
  // the box's event loop what was queued behind the key or click that
  // closed it, before the choice that opened the box is done; the design
  // would take it for input during that choice. Held input is handled in
  // order once the box's caller is done.
  void Deliver(std::function<void()> input);
  void DeliverHeld();

  int boxes_running_ = 0;
  std::vector<std::function<void()>> held_input_;

  QPointer<QWidget> window_;
  std::unique_ptr<EventRouter> router_;
  std::vector<QWidget*> controls_;
  std::optional<std::string> program_directory_;
};

}  // namespace host::qt
