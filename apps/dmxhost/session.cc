#include "session.h"

#include <algorithm>
#include <utility>

#include "host_error.h"
#include "kepdmx/form_property_bag.h"
#include "log.h"

namespace dmxhost {

using kepdmx::IsInstanceName;
using kepdmx::kInstanceNameRule;

namespace {

// "DMX1, DMX2", or "no instances".
std::string NameList(const std::vector<std::string>& names) {
  if (names.empty()) return "no instances";
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

Session::Session(ConsoleHost& host, kepdmx::Runtime& runtime) : host_(host), runtime_(runtime) {
  UpdatePrompt();
}

Session::~Session() {
  TerminateAll();
}

Instance* Session::TryFind(std::string_view name) {
  for (auto& i : instances_) {
    if (i->name == name) return i.get();
  }
  return nullptr;
}

Instance& Session::Find(std::string_view name) {
  if (Instance* i = TryFind(name)) return *i;
  throw HostError("no instance \"" + std::string(name) + "\"");
}

Instance& Session::Current() {
  if (current_.empty()) throw HostError("no instance: create one with new NAME");
  return Find(current_);
}

void Session::Use(const std::string& name) {
  Find(name);
  current_ = name;
  UpdatePrompt();
}

void Session::UpdatePrompt() {
  host_.terminal().SetPrompt((current_.empty() ? std::string("dmxhost") : current_) + "> ");
}

Instance& Session::Create(const std::string& name) {
  auto instance = std::make_unique<Instance>();
  instance->name = name;
  instance->site = &host_.NewSite(name);
  instance->control = std::make_unique<kepdmx::DMX>(runtime_, *instance->site);
  instance->site->Attach(instance->control.get());
  instances_.push_back(std::move(instance));
  Instance& created = *instances_.back();
  created.control->UserControl_Initialize();
  return created;
}

void Session::Drop(Instance& instance) {
  const std::string name = instance.name;
  host_.Retire(*instance.site);
  std::erase_if(instances_, [&](const auto& i) { return i.get() == &instance; });
  if (current_ == name) {
    current_ = instances_.empty() ? std::string() : instances_.front()->name;
    UpdatePrompt();
  }
}

Instance& Session::New(const std::string& name) {
  if (!IsInstanceName(name)) throw HostError("\"" + name + "\": " + std::string(kInstanceNameRule));
  if (TryFind(name) != nullptr) throw HostError("an instance \"" + name + "\" exists already");
  Instance& instance = Create(name);
  try {
    ActiveCall call(instance);
    instance.control->UserControl_InitProperties();
    // The host sizes the control it has just placed.
    instance.control->UserControl_Resize();
  } catch (...) {
    Drop(instance);
    throw;
  }
  instance.site->modified = false;
  current_ = name;
  UpdatePrompt();
  Log(LogLevel::kInfo, "created instance " + name);
  return instance;
}

void Session::Load(const std::string& path, const std::optional<std::string>& only) {
  const std::vector<FormTable> tables = ReadFormFile(path);
  std::vector<const FormTable*> chosen;
  for (const auto& t : tables) {
    if (!IsInstanceName(t.name))
      throw FormFileError(path, t.line, "[" + t.name + "]: " + std::string(kInstanceNameRule));
    if (!only || t.name == *only) chosen.push_back(&t);
  }
  if (only && chosen.empty()) throw FormFileError(path, 0, "no table [" + *only + "]");
  // Refuse before loading any: replacing an instance that is running a call.
  for (const FormTable* t : chosen) {
    if (const Instance* i = TryFind(t->name); i != nullptr && i->activeCalls > 0) {
      throw HostError(t->name + " is busy: a call into it is running");
    }
  }
  // The instances the tables replace step aside while the new ones load, and
  // end only once every table has loaded. A load that fails ends the new ones
  // and puts the old ones back, and the form file in use stays what it was, so
  // that a plain save never writes over a file that failed to load.
  const std::string previousCurrent = current_;
  std::vector<const Instance*> order;  // of the instances before the load
  for (const auto& i : instances_) order.push_back(i.get());
  std::vector<std::unique_ptr<Instance>> aside;
  std::vector<std::string> loaded;
  try {
    for (const FormTable* t : chosen) {
      const auto old = std::find_if(instances_.begin(), instances_.end(),
                                    [&](const auto& i) { return i->name == t->name; });
      if (old != instances_.end()) {
        aside.push_back(std::move(*old));
        instances_.erase(old);
      }
      LoadTable(*t, path, t == chosen.front());
      loaded.push_back(t->name);
    }
  } catch (...) {
    for (auto name = loaded.rbegin(); name != loaded.rend(); ++name) {
      try {
        Terminate(*name);
      } catch (const std::exception&) {
        // Gone anyway; the old instance comes back in its place.
      }
    }
    for (auto& instance : aside) instances_.push_back(std::move(instance));
    auto place = [&](const std::unique_ptr<Instance>& i) {
      return std::find(order.begin(), order.end(), i.get()) - order.begin();
    };
    std::stable_sort(instances_.begin(), instances_.end(),
                     [&](const auto& a, const auto& b) { return place(a) < place(b); });
    current_ = TryFind(previousCurrent) != nullptr ? previousCurrent : std::string();
    if (current_.empty() && !instances_.empty()) current_ = instances_.front()->name;
    UpdatePrompt();
    throw;
  }
  for (auto& instance : aside) End(std::move(instance));
  formPath_ = path;
  Log(LogLevel::kInfo, "loaded " + path + ": " + NameList(loaded));
}

void Session::LoadTable(const FormTable& table, const std::string& path, bool makeCurrent) {
  Instance& instance = Create(table.name);
  if (makeCurrent || current_.empty()) {
    // Current already while it loads: commands typed meanwhile reach it.
    current_ = table.name;
    UpdatePrompt();
  }
  FormPropertyBag bag(table);
  // A key counts as applied once its setter has notified the host; a failure
  // after that belongs to the load's finish, not to the key.
  std::string applied;
  instance.site->onPropertyChanged = [&applied](std::string_view name) { applied = name; };
  try {
    {
      ActiveCall call(instance);
      instance.control->UserControl_ReadProperties(bag);
      instance.control->UserControl_Resize();
    }
    instance.site->onPropertyChanged = nullptr;
  } catch (const kepdmx::Error& e) {
    instance.site->onPropertyChanged = nullptr;
    int line = table.line;
    std::string context = table.name;
    if (const auto& read = bag.lastRead(); read && read->key != applied) {
      line = read->line;
      context += "." + read->key;
    }
    Drop(instance);
    throw FormFileError(path, line, DescribeError(e, context));
  } catch (...) {
    instance.site->onPropertyChanged = nullptr;
    Drop(instance);
    throw;
  }
  instance.site->modified = false;
}

void Session::Save(const std::optional<std::string>& path) {
  const std::string target = path ? *path : formPath_;
  if (target.empty()) throw HostError("no form file yet: save FILE");
  std::vector<FormTable> tables;
  for (const auto& i : instances_) {
    FormPropertyBag bag(FormTable{i->name, 0, {}});
    {
      ActiveCall call(*i);
      i->control->UserControl_WriteProperties(bag);
    }
    tables.push_back(bag.table());
  }
  WriteFormFile(target, tables);
  formPath_ = target;
  std::vector<std::string> names;
  for (const auto& i : instances_) {
    i->site->modified = false;
    names.push_back(i->name);
  }
  Log(LogLevel::kInfo, "saved " + target + ": " + NameList(names));
}

void Session::Terminate(const std::string& name) {
  Instance& instance = Find(name);
  // Written before the instance goes: name may be its own.
  const std::string logLine = "terminated instance " + name;
  if (instance.activeCalls > 0) throw HostError(name + " is busy: a call into it is running");
  try {
    ActiveCall call(instance);
    instance.control->UserControl_Terminate();
  } catch (...) {
    Drop(instance);
    Log(LogLevel::kInfo, logLine + ", with an error");
    throw;
  }
  Drop(instance);
  Log(LogLevel::kInfo, logLine);
}

void Session::End(std::unique_ptr<Instance> instance) {
  try {
    ActiveCall call(*instance);
    instance->control->UserControl_Terminate();
  } catch (const std::exception&) {
    // Ending anyway: the instance it replaced has loaded.
  }
  Log(LogLevel::kInfo, "terminated instance " + instance->name + ", replaced by the load");
  host_.Retire(*instance->site);
}

void Session::TerminateAll() {
  // Newest first; an instance still inside a call stays.
  for (std::size_t n = instances_.size(); n-- > 0;) {
    if (n < instances_.size() && instances_[n]->activeCalls == 0) {
      try {
        Terminate(instances_[n]->name);
      } catch (const std::exception&) {
        // Ending anyway: the instance is gone, the rest still end.
      }
    }
  }
}

}  // namespace dmxhost
