// The DMX instances of a dmxhost run and the form file they are stored in:
// create, load, save and terminate instances, pick the current one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console_host.h"
#include "kepdmx/dmx.h"
#include "kepdmx/form_file.h"
#include "kepdmx/form_property_bag.h"
#include "kepdmx/runtime.h"

namespace dmxhost {

// The form file is the library's.
using kepdmx::FormFileError;
using kepdmx::FormPropertyBag;
using kepdmx::FormTable;
using kepdmx::ReadFormFile;
using kepdmx::WriteFormFile;

struct Instance {
  std::string name;
  InstanceSite* site = nullptr;
  std::unique_ptr<kepdmx::DMX> control;
  int activeCalls = 0;  // calls into the control in progress (the pump can nest them)
};

// Marks an instance busy for the length of a call into its control, so that it
// is not terminated from a command run inside that call's event pump.
class ActiveCall {
 public:
  explicit ActiveCall(Instance& instance) : instance_(instance) { ++instance_.activeCalls; }
  ~ActiveCall() { --instance_.activeCalls; }
  ActiveCall(const ActiveCall&) = delete;
  ActiveCall& operator=(const ActiveCall&) = delete;

 private:
  Instance& instance_;
};

class Session {
 public:
  Session(ConsoleHost& host, kepdmx::Runtime& runtime);
  ~Session();  // terminates every instance
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A new instance with the control's defaults; it becomes the current one.
  // Errors: HostError for a name in use or not usable; the control's errors.
  Instance& New(const std::string& name);
  // Loads the tables of a form file (only the table `only` when given) as stored
  // instances, each replacing an instance of its name; the first loaded becomes
  // current and the file becomes the session's form file. The file is checked
  // whole before anything is loaded. When a table fails to load, the instances
  // this load made end and those it was to replace stay, as does the session's
  // form file (what the controls shared has changed as far as the load went).
  // Errors: FormFileError, also for an error the control raises while loading
  // ("file:line: error N: meaning (NAME.Key)").
  void Load(const std::string& path, const std::optional<std::string>& only = std::nullopt);
  // Saves every instance to path (the session's form file when none is given),
  // replacing the file as a whole. Errors: HostError, FormFileError, the control's.
  void Save(const std::optional<std::string>& path = std::nullopt);
  // Ends an instance. Errors: HostError for an unknown or busy instance.
  void Terminate(const std::string& name);
  void TerminateAll();
  // Makes name the current instance. Errors: HostError for an unknown name.
  void Use(const std::string& name);

  // Errors: HostError when there is none / no such instance.
  Instance& Current();
  Instance& Find(std::string_view name);
  Instance* TryFind(std::string_view name);

  const std::vector<std::unique_ptr<Instance>>& instances() const noexcept { return instances_; }
  const std::string& formPath() const noexcept { return formPath_; }
  ConsoleHost& host() noexcept { return host_; }
  kepdmx::Runtime& runtime() noexcept { return runtime_; }

 private:
  Instance& Create(const std::string& name);
  void Drop(Instance& instance);
  // Ends an instance that is no longer in the list (replaced by a load).
  void End(std::unique_ptr<Instance> instance);
  void LoadTable(const FormTable& table, const std::string& path, bool makeCurrent);
  void UpdatePrompt();

  ConsoleHost& host_;
  kepdmx::Runtime& runtime_;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::string current_;
  std::string formPath_;
};

}  // namespace dmxhost
