// The C interface over the ready host: every call catches what the control
// throws and returns its number, so no failure crosses into C as an exception
// and none is reported as success.
#include "kepdmx/kepdmx.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "kepdmx/dmx.h"
#include "kepdmx/error.h"
#include "kepdmx/form_file.h"
#include "kepdmx/host.h"
#include "kepdmx/version.h"

// The opaque host given to C owns its Host, and kepdmx_close deletes both.
struct kepdmx_host {
  std::unique_ptr<kepdmx::Host> host;
};

namespace {

using kepdmx::DMX;

// The text of the latest failure on this thread.
thread_local std::string lastError;

// Keeps the text in this thread's lastError for kepdmx_error_text and returns the number, so
// callers can write return Fail(...).
int Fail(int number, std::string text) {
  lastError = std::move(text);
  return number;
}

// Runs body; 0 when it returns, else the failure's number with its text kept.
template <typename Body>
int Guard(Body&& body) noexcept {
  // The order of the catches matters: bad_alloc, invalid_argument and out_of_range must come
  // before std::exception, which would otherwise take them all as KEPDMX_E_INTERNAL.
  try {
    body();
    // A success leaves lastError as it was, so the text is meaningful only after a nonzero return.
    return 0;
  } catch (const kepdmx::Error& e) {
    // An error without a number is still a failure.
    const int number = e.number() != 0 ? e.number() : KEPDMX_E_INTERNAL;
    return Fail(number, kepdmx::DescribeError(e, ""));
  } catch (const kepdmx::FormFileError& e) {
    return Fail(KEPDMX_E_FORM, e.what());
  } catch (const std::bad_alloc&) {
    return Fail(KEPDMX_E_MEMORY, "out of memory");
  } catch (const std::invalid_argument& e) {
    // Require's failures land here, so every null or out-of-range argument gives
    // KEPDMX_E_ARGUMENT.
    return Fail(KEPDMX_E_ARGUMENT, e.what());
  } catch (const std::out_of_range& e) {
    // For example, an instance index past the end.
    return Fail(KEPDMX_E_ARGUMENT, e.what());
  } catch (const std::exception& e) {
    return Fail(KEPDMX_E_INTERNAL, e.what());
  } catch (...) {
    return Fail(KEPDMX_E_INTERNAL, "an unknown failure");
  }
}

// Throws invalid_argument, so Guard turns a false ok into KEPDMX_E_ARGUMENT with what as the text.
void Require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

DMX& Control(kepdmx_dmx* dmx) {
  Require(dmx != nullptr, "no control (NULL)");
  // The handle is the DMX's own address as Handle made it; null is the only value refused here.
  return *reinterpret_cast<DMX*>(dmx);
}

kepdmx::Host& HostOf(kepdmx_host* host) {
  // A wrapper whose inner pointer is empty is refused just like a null one.
  Require(host != nullptr && host->host != nullptr, "no host (NULL)");
  return *host->host;
}

kepdmx_dmx* Handle(DMX& dmx) {
  // C sees only an opaque pointer type, and Control casts it back.
  return reinterpret_cast<kepdmx_dmx*>(&dmx);
}

template <typename T>
void Put(T* out, T value) {
  // A null out pointer is allowed and skips the result, so callers may ignore any output.
  if (out != nullptr) *out = value;
}

// Copies text into buffer, cut short to size - 1 bytes and ended by a zero.
void CopyText(const std::string& text, char* buffer, std::size_t size, std::size_t* length) {
  // A size of 0 with a null buffer asks for the length alone.
  Require(buffer != nullptr || size == 0, "no buffer (NULL) for a size above 0");
  if (size > 0) {
    // For example, text "abc" with size 3 copies "ab" and a zero, and *length still gets 3, so
    // length >= size tells the caller the text was cut short.
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  Put(length, text.size());
}

kepdmx::HostOptions Options(const kepdmx_callbacks* given) {
  kepdmx::HostOptions options;
  // Without callbacks, the host keeps the defaults of HostOptions.
  if (given == nullptr) return options;
  // The struct is copied here and each lambda copies it again, so the caller's struct need not
  // outlive this call.
  const kepdmx_callbacks c = *given;
  kepdmx::HostCallbacks& to = options.callbacks;
  if (c.message_box != nullptr) {
    to.messageBox = [c](std::string_view instance, std::string_view prompt,
                        std::optional<std::string_view> title) {
      // t must outlive the call. An absent title reaches C as NULL, not as an empty string.
      const std::string t = title ? std::string(*title) : std::string();
      // The temporaries made by std::string(...) live until the call returns, so these pointers
      // are valid only during the callback.
      c.message_box(c.user, std::string(instance).c_str(), std::string(prompt).c_str(),
                    title ? t.c_str() : nullptr);
    };
  }
  if (c.beep != nullptr) to.beep = [c] { c.beep(c.user); };
  if (c.pointer != nullptr) to.pointer = [c](int pointer) { c.pointer(c.user, pointer); };
  if (c.info_window != nullptr) {
    to.infoWindow = [c](const kepdmx::InfoWindowView& view) {
      std::vector<const char*> lines;
      // These pointers point into view and are valid only during the callback; lines.size() is
      // passed alongside as the count.
      for (const std::string& line : view.lines) lines.push_back(line.c_str());
      c.info_window(c.user, view.open ? 1 : 0, view.caption.c_str(), lines.data(), lines.size(),
                    view.okEnabled ? 1 : 0);
    };
  }
  if (c.property_changed != nullptr) {
    to.propertyChanged = [c](std::string_view instance, std::string_view property) {
      c.property_changed(c.user, std::string(instance).c_str(), std::string(property).c_str());
    };
  }
  return options;
}

int Open(kepdmx_host** host, const char* formPath, const kepdmx_callbacks* callbacks) {
  return Guard([&] {
    Require(host != nullptr, "no place for the host (NULL)");
    // made owns the wrapper until release, so a Host constructor that throws frees it and leaves
    // *host untouched.
    auto made = std::make_unique<kepdmx_host>();
    made->host = formPath != nullptr
                     ? std::make_unique<kepdmx::Host>(std::string(formPath), Options(callbacks))
                     : std::make_unique<kepdmx::Host>(Options(callbacks));
    *host = made.release();
  });
}

constexpr std::size_t kUniverseSlots = 512;

}  // namespace

extern "C" {

const char* kepdmx_version(void) {
  // A function-local static built on the first call, so the returned pointer stays valid for the
  // life of the process.
  static const std::string version = std::to_string(kepdmx::kLibraryVersion.major) + "." +
                                     std::to_string(kepdmx::kLibraryVersion.minor) + "." +
                                     std::to_string(kepdmx::kLibraryVersion.revision);
  return version.c_str();
}

void kepdmx_version_numbers(int* major, int* minor, int* revision) {
  Put(major, kepdmx::kLibraryVersion.major);
  Put(minor, kepdmx::kLibraryVersion.minor);
  Put(revision, kepdmx::kLibraryVersion.revision);
}

const char* kepdmx_error_text(void) {
  // Gives the text of this thread's latest failure, or an empty string before any. The pointer
  // lasts only until another failure on the same thread replaces the text.
  return lastError.c_str();
}

int kepdmx_open(kepdmx_host** host, const kepdmx_callbacks* callbacks) {
  return Open(host, nullptr, callbacks);
}

int kepdmx_open_form(kepdmx_host** host, const char* form_path, const kepdmx_callbacks* callbacks) {
  // Checked before Open, which takes a null path to mean a single new instance.
  if (form_path == nullptr) return Fail(KEPDMX_E_ARGUMENT, "no form file (NULL)");
  return Open(host, form_path, callbacks);
}

void kepdmx_close(kepdmx_host* host) {
  delete host;  // the host's destructor terminates the instances and throws nothing
}

int kepdmx_control(kepdmx_host* host, const char* name, kepdmx_dmx** dmx) {
  return Guard([&] {
    // A null name picks the host's first instance.
    Require(dmx != nullptr, "no place for the control (NULL)");
    kepdmx::Host& h = HostOf(host);
    *dmx = Handle(name != nullptr ? h.control(name) : h.control());
  });
}

int kepdmx_add(kepdmx_host* host, const char* name, kepdmx_dmx** dmx) {
  return Guard([&] {
    Require(name != nullptr, "no name (NULL)");
    DMX& added = HostOf(host).Add(name);
    // dmx may be NULL when the caller only wants the instance added.
    Put(dmx, Handle(added));
  });
}

int kepdmx_remove(kepdmx_host* host, const char* name) {
  return Guard([&] {
    Require(name != nullptr, "no name (NULL)");
    HostOf(host).Remove(name);
  });
}

int kepdmx_instance_count(kepdmx_host* host, size_t* count) {
  return Guard([&] { Put(count, HostOf(host).names().size()); });
}

int kepdmx_instance_name(kepdmx_host* host, size_t index, char* buffer, size_t size,
                         size_t* length) {
  return Guard([&] {
    // The names are copied once, so the index and the copied text refer to the same list.
    const std::vector<std::string> names = HostOf(host).names();
    if (index >= names.size()) throw std::out_of_range("no instance " + std::to_string(index));
    CopyText(names[index], buffer, size, length);
  });
}

int kepdmx_save(kepdmx_host* host, const char* path) {
  // Saving with no path and no form file yet is reported as KEPDMX_E_FORM with its own text before
  // the host is asked; every other case goes to Save.
  if (host != nullptr && host->host != nullptr && path == nullptr &&
      host->host->formPath().empty()) {
    return Fail(KEPDMX_E_FORM, "no form file yet: save to a path");
  }
  return Guard([&] {
    kepdmx::Host& h = HostOf(host);
    path != nullptr ? h.Save(path) : h.Save();
  });
}

int kepdmx_press_info_ok(kepdmx_host* host) {
  return Guard([&] { HostOf(host).PressInfoOk(); });
}

int kepdmx_pump_events(kepdmx_host* host) {
  return Guard([&] { HostOf(host).PumpEvents(); });
}

int kepdmx_commit_frame(kepdmx_host* host, int* committed) {
  // *committed is 1 or 0. The call itself still returns 0 when no refresh runs.
  return Guard([&] { Put(committed, HostOf(host).CommitFrame() ? 1 : 0); });
}

int kepdmx_autoinit(kepdmx_dmx* dmx) {
  return Guard([&] { Control(dmx).Autoinit(); });
}

int kepdmx_find_cards(kepdmx_dmx* dmx) {
  return Guard([&] { Control(dmx).FindCards(); });
}

int kepdmx_send(kepdmx_dmx* dmx, uint8_t universe, int16_t channel, uint8_t level,
                uint8_t* result) {
  // Universe and channel arrive already narrowed by their C types, and Send's own result goes to
  // *result.
  return Guard([&] { Put(result, Control(dmx).Send(universe, channel, level)); });
}

int kepdmx_receive(kepdmx_dmx* dmx, uint8_t universe, int16_t channel, uint8_t* level) {
  return Guard([&] { Put(level, Control(dmx).Receive(universe, channel)); });
}

int kepdmx_device_name(kepdmx_dmx* dmx, uint8_t universe, char* buffer, size_t size,
                       size_t* length) {
  return Guard([&] { CopyText(Control(dmx).DeviceName(universe), buffer, size, length); });
}

int kepdmx_universes_available(kepdmx_dmx* dmx, uint8_t* count) {
  return Guard([&] { Put(count, Control(dmx).UniversesAvailable()); });
}

int kepdmx_device_adr(kepdmx_dmx* dmx, uint8_t universe, int16_t* address) {
  return Guard([&] { Put(address, Control(dmx).DeviceAdr(universe)); });
}

int kepdmx_win_sys_path(kepdmx_dmx* dmx, char* buffer, size_t size, size_t* length) {
  return Guard([&] { CopyText(Control(dmx).WinSysPath(), buffer, size, length); });
}

int kepdmx_init_card(kepdmx_dmx* dmx, uint8_t universe) {
  return Guard([&] { Control(dmx).InitCard(universe); });
}

int kepdmx_package_length(kepdmx_dmx* dmx, float* milliseconds) {
  return Guard([&] { Put(milliseconds, Control(dmx).PackageLength()); });
}

int kepdmx_send_universe(kepdmx_dmx* dmx, uint8_t universe, const uint8_t* levels, size_t count) {
  return Guard([&] {
    DMX& control = Control(dmx);
    // The control is checked first, so a null dmx is reported ahead of null levels.
    Require(levels != nullptr || count == 0, "no levels (NULL)");
    Require(count <= kUniverseSlots, "a universe has 512 channels at most");
    for (std::size_t c = 0; c < count; ++c) {
      // The channel fits int16_t because count is at most 512. Channels go out in order, and an
      // error stops the loop with the earlier channels already stored.
      control.Send(universe, static_cast<std::int16_t>(c), levels[c]);
    }
  });
}

int kepdmx_receive_universe(kepdmx_dmx* dmx, uint8_t universe, uint8_t* levels, size_t count) {
  return Guard([&] {
    DMX& control = Control(dmx);
    Require(levels != nullptr || count == 0, "no levels (NULL)");
    Require(count <= kUniverseSlots, "a universe has 512 channels at most");
    // Read whole before any level is written: a failure leaves levels as it was.
    std::vector<std::uint8_t> read(count);
    for (std::size_t c = 0; c < count; ++c) {
      read[c] = control.Receive(universe, static_cast<std::int16_t>(c));
    }
    std::copy(read.begin(), read.end(), levels);
  });
}

}  // extern "C"

namespace {

// A property read into *value, or written from value, as the control does.
template <typename CType, typename Getter>
int GetProperty(kepdmx_dmx* dmx, CType* value, Getter get) {
  // static_cast converts the getter's result to the C type. For Booleans the getter hands over
  // raw(), so a raw value other than true or false passes through unchanged.
  return Guard([&] { Put(value, static_cast<CType>(get(Control(dmx)))); });
}
template <typename Setter>
int SetProperty(kepdmx_dmx* dmx, Setter set) {
  // The setter runs inside Guard, so the control's errors for a bad value come back as its number.
  return Guard([&] { set(Control(dmx)); });
}

}  // namespace

extern "C" {

int kepdmx_get_enabled(kepdmx_dmx* dmx, int16_t* value) {
  return GetProperty(dmx, value, [](DMX& d) { return d.Enabled().raw(); });
}
int kepdmx_set_enabled(kepdmx_dmx* dmx, int16_t value) {
  // Any int16 becomes a Bool16 exactly as given, with no mapping onto kTrue or kFalse.
  return SetProperty(dmx, [=](DMX& d) { d.Enabled(kepdmx::Bool16(value)); });
}
int kepdmx_get_channels(kepdmx_dmx* dmx, int16_t* value) {
  return GetProperty(dmx, value, [](DMX& d) { return d.Channels(); });
}
int kepdmx_set_channels(kepdmx_dmx* dmx, int16_t value) {
  return SetProperty(dmx, [=](DMX& d) { d.Channels(value); });
}
int kepdmx_get_startsync(kepdmx_dmx* dmx, uint8_t* value) {
  return GetProperty(dmx, value, [](DMX& d) { return d.Startsync(); });
}
int kepdmx_set_startsync(kepdmx_dmx* dmx, uint8_t value) {
  return SetProperty(dmx, [=](DMX& d) { d.Startsync(value); });
}
int kepdmx_get_startbyte(kepdmx_dmx* dmx, uint8_t* value) {
  return GetProperty(dmx, value, [](DMX& d) { return d.Startbyte(); });
}
int kepdmx_set_startbyte(kepdmx_dmx* dmx, uint8_t value) {
  return SetProperty(dmx, [=](DMX& d) { d.Startbyte(value); });
}
int kepdmx_get_idle_time(kepdmx_dmx* dmx, uint8_t* value) {
  return GetProperty(dmx, value, [](DMX& d) { return d.IdleTime(); });
}
int kepdmx_set_idle_time(kepdmx_dmx* dmx, uint8_t value) {
  return SetProperty(dmx, [=](DMX& d) { d.IdleTime(value); });
}
int kepdmx_get_softrepeat(kepdmx_dmx* dmx, int16_t* value) {
  return GetProperty(dmx, value, [](DMX& d) { return d.Softrepeat().raw(); });
}
int kepdmx_set_softrepeat(kepdmx_dmx* dmx, int16_t value) {
  return SetProperty(dmx, [=](DMX& d) { d.Softrepeat(kepdmx::Bool16(value)); });
}
int kepdmx_get_interdigit_time(kepdmx_dmx* dmx, uint8_t* value) {
  return GetProperty(dmx, value, [](DMX& d) { return d.Interdigit_Time(); });
}
int kepdmx_set_interdigit_time(kepdmx_dmx* dmx, uint8_t value) {
  return SetProperty(dmx, [=](DMX& d) { d.Interdigit_Time(value); });
}
int kepdmx_get_interval_time(kepdmx_dmx* dmx, int16_t* value) {
  return GetProperty(dmx, value, [](DMX& d) { return d.IntervalTime(); });
}
int kepdmx_set_interval_time(kepdmx_dmx* dmx, int16_t value) {
  return SetProperty(dmx, [=](DMX& d) { d.IntervalTime(value); });
}
int kepdmx_get_automatic_init(kepdmx_dmx* dmx, int16_t* value) {
  return GetProperty(dmx, value, [](DMX& d) { return d.Automatic_Init().raw(); });
}
int kepdmx_set_automatic_init(kepdmx_dmx* dmx, int16_t value) {
  return SetProperty(dmx, [=](DMX& d) { d.Automatic_Init(kepdmx::Bool16(value)); });
}

}  // extern "C"
