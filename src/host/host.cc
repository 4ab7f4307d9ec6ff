/*
 * Runs DMX controls, each paired with a ReadySite that shares one ReadyWindows, either as a single
 * default instance or loaded from a form file. Instances are created, started and ended by name
 * through State. A site whose control ends or fails is kept in the retired list until the host is
 * destroyed. Saving asks each live control to write its properties into a fresh table and writes
 * the file. Info window presses are queued and delivered only outside a program callback.
 */
#include "kepdmx/host.h"

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <utility>

#include "control/mod_dmx.h"
#include "host/ready_site.h"
#include "kepdmx/error.h"
#include "kepdmx/form_file.h"
#include "kepdmx/form_property_bag.h"

namespace kepdmx {
namespace {

// The control is built on its own site, and declaring the site first makes it destroyed after the
// control.
struct Instance {
  std::unique_ptr<ReadySite> site;
  std::unique_ptr<DMX> control;
};

}  // namespace

struct Host::State {
  State(Runtime& runtime, HostOptions options)
      : runtime(runtime), options(std::move(options)), windows(this->options.callbacks) {}

  Runtime& runtime;
  HostOptions options;
  ReadyWindows windows;
  // Sites stay until the host ends: the info window calls back into the site
  // that loaded it for as long as it stays open.
  std::deque<std::unique_ptr<ReadySite>> retired;
  std::vector<Instance> instances;
  std::string formPath;

  Instance& Create(const std::string& name) {
    auto site = std::make_unique<ReadySite>(name, options.runMode, options.callbacks, windows);
    auto control = std::make_unique<DMX>(runtime, *site);
    instances.push_back({std::move(site), std::move(control)});
    instances.back().control->UserControl_Initialize();
    // The reference points into the vector and is invalidated by the next push_back to instances.
    return instances.back();
  }

  // Drops an instance whose control has ended or failed to start.
  void Drop(std::string_view name) {
    auto it = std::find_if(instances.begin(), instances.end(),
                           [&](const Instance& i) { return i.site->name() == name; });
    if (it == instances.end()) return;
    // The site moves to the retired list before erase destroys the control, so it outlives the
    // control.
    retired.push_back(std::move(it->site));
    instances.erase(it);
  }

  void Terminate(std::string_view name) {
    auto it = std::find_if(instances.begin(), instances.end(),
                           [&](const Instance& i) { return i.site->name() == name; });
    if (it == instances.end()) return;
    try {
      it->control->UserControl_Terminate();
    } catch (...) {
      Drop(name);
      throw;
    }
    Drop(name);
  }

  void TerminateAll() noexcept {
    // Each pass drops the last instance whether or not it threw, so the loop shrinks every time
    // and ends instances newest first.
    while (!instances.empty()) {
      try {
        Terminate(instances.back().site->name());
      } catch (...) {
        // Ended all the same; the others still end.
      }
    }
  }

  // One table of a form file: the control's error names the line of the key
  // it was reading, unless that key had already been applied.
  void LoadTable(const FormTable& table, const std::string& path) {
    Instance& instance = Create(table.name);
    ReadySite& site = *instance.site;
    FormPropertyBag bag(table);
    // Only notifications sent during this load may mark a read key as applied.
    site.lastNotified.clear();
    try {
      instance.control->UserControl_ReadProperties(bag);
      instance.control->UserControl_Resize();
    } catch (const Error& e) {
      int line = table.line;
      std::string context = table.name;
      if (const auto& read = bag.lastRead(); read && read->key != site.lastNotified) {
        line = read->line;
        context += "." + read->key;
      }
      Drop(table.name);
      throw FormFileError(path, line, DescribeError(e, context));
    } catch (...) {
      Drop(table.name);
      throw;
    }
  }

  void Load(const std::string& path) {
    const std::vector<FormTable> tables = ReadFormFile(path);
    // Every name is checked before any instance is created, so a bad name leaves no instance
    // behind.
    for (const FormTable& t : tables) {
      if (!IsInstanceName(t.name))
        throw FormFileError(path, t.line, "[" + t.name + "]: " + std::string(kInstanceNameRule));
    }
    try {
      for (const FormTable& t : tables) LoadTable(t, path);
    } catch (...) {
      // This ends every instance, including those loaded from this file before the failure, and
      // formPath keeps its old value.
      TerminateAll();
      throw;
    }
    formPath = path;
  }

  Instance& Find(std::string_view name) {
    for (Instance& i : instances) {
      if (i.site->name() == name) return i;
    }
    throw std::out_of_range("no instance \"" + std::string(name) + "\"");
  }
};

Host::Host(HostOptions options) : Host(DefaultRuntime(), std::move(options)) {}

Host::Host(const std::string& formPath, HostOptions options)
    : Host(DefaultRuntime(), formPath, std::move(options)) {}

Host::Host(Runtime& runtime, HostOptions options)
    : state_(std::make_unique<State>(runtime, std::move(options))) {
  // Without a form file the host starts one instance, set up from its defaults.
  Add("DMX1");
}

Host::Host(Runtime& runtime, const std::string& formPath, HostOptions options)
    : state_(std::make_unique<State>(runtime, std::move(options))) {
  state_->Load(formPath);
}

Host::~Host() {
  state_->TerminateAll();
  // A terminated instance unloads the info window it loaded; one that failed to
  // load did not end that way. The window must not outlive the sites.
  FrmInfo& info = ModuleOf(state_->runtime).frmInfo;
  for (const auto& site : state_->retired) {
    if (info.LoadedBy(*site)) {
      try {
        info.Close();
      } catch (...) {
        // These window services never fail; nothing is left to do.
      }
    }
  }
}

DMX& Host::control() {
  // This returns the first instance, which is the one created first among those still present.
  if (state_->instances.empty()) throw std::out_of_range("the host has no instance");
  return *state_->instances.front().control;
}

DMX& Host::control(std::string_view name) {
  return *state_->Find(name).control;
}

std::vector<std::string> Host::names() const {
  std::vector<std::string> names;
  for (const Instance& i : state_->instances) names.push_back(i.site->name());
  return names;
}

DMX& Host::Add(const std::string& name) {
  if (!IsInstanceName(name))
    throw std::invalid_argument("\"" + name + "\": " + std::string(kInstanceNameRule));
  // Names stay unique, so Find, Drop and Terminate by name each match at most one instance.
  for (const Instance& i : state_->instances) {
    if (i.site->name() == name) {
      throw std::invalid_argument("an instance \"" + name + "\" exists already");
    }
  }
  Instance& instance = state_->Create(name);
  try {
    instance.control->UserControl_InitProperties();
    instance.control->UserControl_Resize();  // the host sizes the control it has placed
  } catch (...) {
    // Create has already added the instance, so a failing start must remove it again.
    state_->Drop(name);
    throw;
  }
  return *state_->instances.back().control;
}

void Host::Remove(std::string_view name) {
  // Terminate ignores a name it does not know, so the check comes first.
  state_->Find(name);  // throws for an unknown name
  state_->Terminate(name);
}

void Host::Save() {
  // A path comes only from a successful Load or Save(path).
  if (state_->formPath.empty()) throw std::logic_error("no form file yet: save to a path");
  Save(state_->formPath);
}

void Host::Save(const std::string& path) {
  std::vector<FormTable> tables;
  for (const Instance& i : state_->instances) {
    FormPropertyBag bag(FormTable{i.site->name(), 0, {}});
    i.control->UserControl_WriteProperties(bag);
    tables.push_back(bag.table());
  }
  WriteFormFile(path, tables);
  // Reached only if the write returned, so a failed write keeps the old path.
  state_->formPath = path;
}

const std::string& Host::formPath() const noexcept {
  return state_->formPath;
}

const InfoWindowView& Host::infoWindow() const noexcept {
  return state_->windows.view();
}

void Host::PressInfoOk() {
  state_->windows.PressOk();
  // Inside a callback the press stays queued for the control's next pump, instead of re-entering
  // the control.
  if (!state_->windows.InCallback()) state_->windows.Deliver();
}

void Host::CloseInfoWindow() {
  state_->windows.PressCloseBox();
  if (!state_->windows.InCallback()) state_->windows.Deliver();
}

void Host::PumpEvents() {
  if (!state_->windows.InCallback()) state_->windows.Deliver();
}

bool Host::CommitFrame() {
  return state_->runtime.CommitFrame();
}

Runtime& Host::runtime() noexcept {
  return state_->runtime;
}

}  // namespace kepdmx
