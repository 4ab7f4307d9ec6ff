// The Python module kepdmx: the ready host and the DMX control, with the
// control's properties as attributes and its methods as methods.
#include <pybind11/eval.h>
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kepdmx/dmx.h"
#include "kepdmx/dmx_interface.h"
#include "kepdmx/error.h"
#include "kepdmx/form_file.h"
#include "kepdmx/host.h"
#include "kepdmx/numeric.h"
#include "kepdmx/version.h"

namespace py = pybind11;

namespace {

using kepdmx::Bool16;
using kepdmx::DMX;

// The exception classes, made at import and kept for the life of the process
// (a reference that is never dropped, so nothing runs after the interpreter ends).
PyObject* errorType = nullptr;
PyObject* formErrorType = nullptr;

// A Python value as the control's Byte or Integer: a value outside the range
// raises the control's Overflow (6), as a conversion in the control does.
std::uint8_t Byte(std::int64_t v) {
  // Both narrowings throw before the caller's control method runs, so an out-of-range argument
  // changes nothing in the control.
  return kepdmx::NarrowToByte(v);
}
std::int16_t Integer(std::int64_t v) {
  return kepdmx::NarrowToInteger(v);
}

// The control's Booleans: True and False as Python's; another raw value, which
// a stored form may hold, as the number it is.
py::object FromBool(Bool16 b) {
  // Raw values other than kTrue and kFalse come back as plain ints, so a value read from a form
  // and written back through ToBool keeps the same raw number.
  if (b == kepdmx::kTrue) return py::bool_(true);
  if (b == kepdmx::kFalse) return py::bool_(false);
  return py::int_(b.raw());
}
Bool16 ToBool(const py::object& v) {
  // bool is tested first because a Python bool is also an int; any other value keeps its raw
  // number and must fit in 16 bits, or Integer raises Overflow.
  if (py::isinstance<py::bool_>(v)) return v.cast<bool>() ? kepdmx::kTrue : kepdmx::kFalse;
  return Bool16(Integer(v.cast<std::int64_t>()));
}

// An English line for each member, then the control's own help text.
std::string Doc(std::string_view member, const char* english) {
  std::string doc = english;
  // A member FindDmxMember does not know, or one with no help text, gets the English line alone.
  if (const auto info = kepdmx::FindDmxMember(member); info && !info->helpText.empty()) {
    doc += "\n\n" + std::string(info->helpText);
  }
  return doc;
}

// Bytes of a buffer of one-byte items (bytes, bytearray, memoryview, a NumPy
// array of uint8), C-contiguous.
std::vector<std::uint8_t> Levels(const py::buffer& levels) {
  const py::buffer_info info = levels.request();
  // ndim is tested before strides[0] is read, and a stride other than 1 (for example a slice taken
  // with step 2) is refused rather than read item by item.
  if (info.itemsize != 1 || info.ndim != 1 || (info.ndim == 1 && info.strides[0] != 1)) {
    throw py::type_error("levels must be a one-dimensional buffer of bytes (uint8)");
  }
  const auto* data = static_cast<const std::uint8_t*>(info.ptr);
  // The bytes are copied while info holds the buffer, so the vector does not depend on the Python
  // object after this returns.
  return std::vector<std::uint8_t>(data, data + info.size);
}

// The size of a DMX512 universe; both whole-universe calls check it before any level is sent or
// read.
constexpr std::size_t kUniverseSlots = 512;

// An instance as Python holds it: its host and its name, so that an instance
// the host has removed raises IndexError instead of being reached after it ended.
struct Ref {
  std::shared_ptr<kepdmx::Host> host;
  std::string name;
  // The name is looked up again on every use, so an instance reaches the control only while the
  // host still has it; the shared_ptr keeps the host itself alive as long as any Ref does.
  DMX& get() const { return host->control(name); }
};

kepdmx::HostOptions Options(bool design, const py::object& messageBox, const py::object& infoWindow,
                            const py::object& beep, const py::object& pointer,
                            const py::object& propertyChanged) {
  kepdmx::HostOptions options;
  // Run mode unless design is asked for.
  options.runMode = !design;
  kepdmx::HostCallbacks& c = options.callbacks;
  // A None callback leaves that entry of HostOptions unset; the Host docstring says message box
  // and info window then go to standard error.
  if (!messageBox.is_none()) {
    c.messageBox = [messageBox](std::string_view instance, std::string_view prompt,
                                std::optional<std::string_view> title) {
      // Every string is copied into a Python str before the call, and an absent title arrives as
      // None rather than an empty string.
      messageBox(std::string(instance), std::string(prompt),
                 title ? py::object(py::str(std::string(*title))) : py::object(py::none()));
    };
  }
  if (!infoWindow.is_none()) {
    // The view reaches Python as the InfoWindow class registered in the module.
    c.infoWindow = [infoWindow](const kepdmx::InfoWindowView& view) { infoWindow(view); };
  }
  if (!beep.is_none()) c.beep = [beep] { beep(); };
  if (!pointer.is_none()) c.pointer = [pointer](int p) { pointer(p); };
  if (!propertyChanged.is_none()) {
    c.propertyChanged = [propertyChanged](std::string_view instance, std::string_view name) {
      propertyChanged(std::string(instance), std::string(name));
    };
  }
  return options;
}

// The two classes are written in Python so that Error carries number and text as attributes and
// prints them as "error N: text"; they are executed into the module's namespace at import.
constexpr const char* kErrorClasses = R"(
class Error(Exception):
    """An error the control raises, with its number: 6 Overflow, 9 Subscript out
    of range, 13 Type mismatch, 53 the driver library missing, 453 a driver
    function missing, and the numbers the driver library and the host report."""

    def __init__(self, number, text):
        super().__init__(number, text)
        self.number = number
        self.text = text

    def __str__(self):
        return "error %d: %s" % (self.number, self.text)


class FormFileError(Exception):
    """A form file that cannot be read, loaded or written; the text names the
    file and the line."""
)";

}  // namespace

// Runs at import. The exception classes and the translator come first, so every class registered
// after them already raises kepdmx.Error.
PYBIND11_MODULE(kepdmx, m) {
  m.doc() =
      "The DMX512 control on a ready host: kepdmx.Host() finds its instances on the process's "
      "runtime (the driver library and its cards, the periodic timer).\n\n"
      "    import kepdmx\n"
      "    with kepdmx.Host() as host:\n"
      "        dmx = host.control()\n"
      "        dmx.Autoinit()\n"
      "        dmx.Enabled = True\n"
      "        dmx.Send(0, 10, 255)\n";
  // For example, major 1, minor 4 and revision 0 give "1.4.0".
  m.attr("__version__") = std::to_string(kepdmx::kLibraryVersion.major) + "." +
                          std::to_string(kepdmx::kLibraryVersion.minor) + "." +
                          std::to_string(kepdmx::kLibraryVersion.revision);

  py::exec(kErrorClasses, m.attr("__dict__"));
  // release() hands over the reference without a decref, so these pointers stay valid for the life
  // of the process and the translator can use them without owning an object.
  errorType = py::object(m.attr("Error")).release().ptr();
  formErrorType = py::object(m.attr("FormFileError")).release().ptr();
  // pybind11 takes a translator of exactly this signature.
  py::register_exception_translator(
      [](std::exception_ptr p) {  // NOLINT(performance-unnecessary-value-param)
        try {
          // A null pointer means there is nothing to translate. An exception of any other type is
          // not caught here and leaves the translator, so pybind11 passes it on to its other
          // translators.
          if (p) std::rethrow_exception(p);
        } catch (const kepdmx::Error& e) {
          // The text drops as many leading characters as "error <number>: " has (9 for number 6),
          // because Error.__str__ puts that prefix in front again.
          py::object error = py::reinterpret_borrow<py::object>(errorType)(
              e.number(), kepdmx::DescribeError(e, "").substr(
                              std::string("error " + std::to_string(e.number()) + ": ").size()));
          // Raising the instance itself keeps number and text on the exception that Python code
          // catches.
          PyErr_SetObject(errorType, error.ptr());
        } catch (const kepdmx::FormFileError& e) {
          // FormFileError gets the what() text as its only argument.
          PyErr_SetString(formErrorType, e.what());
        }
      });

  py::class_<kepdmx::InfoWindowView>(m, "InfoWindow", "The info window as the control shows it.")
      .def_readonly("open", &kepdmx::InfoWindowView::open, "Shown and not closed since.")
      .def_readonly("caption", &kepdmx::InfoWindowView::caption)
      .def_readonly("lines", &kepdmx::InfoWindowView::lines, "The text box, one str per line.")
      .def_readonly("ok_enabled", &kepdmx::InfoWindowView::okEnabled)
      .def("__repr__", [](const kepdmx::InfoWindowView& v) {
        // For example, "<InfoWindow open 'Init', 3 lines>".
        return "<InfoWindow " + std::string(v.open ? "open" : "closed") + " '" + v.caption + "', " +
               std::to_string(v.lines.size()) + " lines>";
      });

  // Each Python DMX object holds a Ref, not the control itself, so it never outlives the host's
  // instance unnoticed.
  py::class_<Ref> cls(m, "DMX",
                      "One instance of the DMX control, from Host.control() or Host.add(). "
                      "Universes count from 0, channels from 0 (channel 0 is DMX slot 1). Used "
                      "as a context manager, the instance is terminated at the end of the block. "
                      "Errors raise kepdmx.Error with the control's number.");
  cls.def_property_readonly(
         "name", [](const Ref& r) { return r.name; }, "The name the host gave the instance.")
      .def(
          "Autoinit", [](const Ref& r) { r.get().Autoinit(); },
          Doc("Autoinit", "Finds the cards and initialises each, showing the info window.").c_str())
      .def(
          "FindCards", [](const Ref& r) { r.get().FindCards(); },
          Doc("FindCards", "Finds the cards and enters them in the universe table.").c_str())
      .def(
          "Send",
          [](const Ref& r, std::int64_t universe, std::int64_t channel, std::int64_t level) {
            // All three arguments are narrowed before Send is called, so a level of 300 raises
            // Overflow and nothing is stored. Wert defaults to 0.
            return r.get().Send(Byte(universe), Integer(channel), Byte(level));
          },
          py::arg("Universe"), py::arg("Channel"), py::arg("Wert") = 0,
          Doc("Send", "Stores a level for a channel of a universe; the refresh sends it.").c_str())
      .def(
          "Receive",
          [](const Ref& r, std::int64_t universe, std::int64_t channel) {
            // Universe and channel are narrowed as in Send; the level comes back as a Python int.
            return r.get().Receive(Byte(universe), Integer(channel));
          },
          py::arg("Universe") = 0, py::arg("Channel") = 0,
          Doc("Receive", "The level last received on a channel of a universe.").c_str())
      .def(
          "DeviceName",
          [](const Ref& r, std::int64_t universe) { return r.get().DeviceName(Byte(universe)); },
          py::arg("Universe") = 0, Doc("DeviceName", "The card type of a universe.").c_str())
      .def(
          "UniversesAvailable", [](const Ref& r) { return r.get().UniversesAvailable(); },
          Doc("UniversesAvailable", "The number of universes the cards offer.").c_str())
      .def(
          "DeviceAdr",
          [](const Ref& r, std::int64_t universe) { return r.get().DeviceAdr(Byte(universe)); },
          py::arg("Universe") = 0, Doc("DeviceAdr", "The card address of a universe.").c_str())
      .def(
          "WinSysPath", [](const Ref& r) { return r.get().WinSysPath(); },
          Doc("WinSysPath", "The directory the driver library is found in.").c_str())
      .def(
          "InitCard", [](const Ref& r, std::int64_t universe) { r.get().InitCard(Byte(universe)); },
          py::arg("Universe") = 0,
          Doc("InitCard", "Loads the firmware of a universe's card and starts it.").c_str())
      .def(
          "PackageLength", [](const Ref& r) { return r.get().PackageLength(); },
          Doc("PackageLength", "The time one frame takes on the line, in milliseconds.").c_str())
      .def(
          "send_universe",
          [](const Ref& r, std::int64_t universe, const py::buffer& levels) {
            // Levels has already checked the buffer's shape. The size check comes before the first
            // Send, so a 513-byte buffer sends nothing.
            const std::vector<std::uint8_t> bytes = Levels(levels);
            if (bytes.size() > kUniverseSlots) {
              throw py::value_error("a universe has 512 channels at most");
            }
            DMX& d = r.get();
            const std::uint8_t u = Byte(universe);
            // The channel fits int16_t because there are at most 512. An error from Send ends the
            // loop, and the channels before it stay stored.
            for (std::size_t c = 0; c < bytes.size(); ++c) {
              d.Send(u, static_cast<std::int16_t>(c), bytes[c]);
            }
          },
          py::arg("universe"), py::arg("levels"),
          "Sends levels[0], levels[1], ... to channels 0, 1, ... of a universe (512 at most): "
          "bytes, bytearray, memoryview or a NumPy array of uint8. Stops at the first error.")
      .def(
          "receive_universe",
          [](const Ref& r, std::int64_t universe, std::int64_t count) {
            // count is checked before any Receive, and 0 gives empty bytes.
            if (count < 0 || count > static_cast<std::int64_t>(kUniverseSlots)) {
              throw py::value_error("a universe has 512 channels at most");
            }
            DMX& d = r.get();
            const std::uint8_t u = Byte(universe);
            // A std::string holds the levels so that py::bytes can copy them in one step, zero
            // bytes included.
            std::string levels(static_cast<std::size_t>(count), '\0');
            for (std::int64_t c = 0; c < count; ++c) {
              levels[static_cast<std::size_t>(c)] =
                  static_cast<char>(d.Receive(u, static_cast<std::int16_t>(c)));
            }
            return py::bytes(levels);
          },
          py::arg("universe"), py::arg("count") = 512,
          "The levels last received on channels 0 .. count - 1 of a universe, as bytes.")
      .def("__enter__", [](const Ref& r) { return r; })
      .def(
          "__exit__", [](const Ref& r, const py::args&) { r.get().UserControl_Terminate(); },
          "Terminates the instance: its refresh stops.");

  // The properties: Booleans as bool, Bytes and Integers as int in their range.
  auto boolean = [&](const char* name, Bool16 (DMX::*get)(), void (DMX::*set)(Bool16),
                     const char* english) {
    // The setter takes any Python object, so True, False and raw ints all go through ToBool.
    cls.def_property(
        name, [get](const Ref& r) { return FromBool((r.get().*get)()); },
        [set](const Ref& r, const py::object& v) { (r.get().*set)(ToBool(v)); },
        Doc(name, english).c_str());
  };
  auto byte = [&](const char* name, std::uint8_t (DMX::*get)(), void (DMX::*set)(std::uint8_t),
                  const char* english) {
    // Getters return the control's type unchanged. Setters take int64 and narrow it, so an int
    // outside 0..255 raises the control's Overflow rather than failing pybind11's own conversion.
    cls.def_property(
        name, [get](const Ref& r) { return (r.get().*get)(); },
        [set](const Ref& r, std::int64_t v) { (r.get().*set)(Byte(v)); },
        Doc(name, english).c_str());
  };
  auto integer = [&](const char* name, std::int16_t (DMX::*get)(), void (DMX::*set)(std::int16_t),
                     const char* english) {
    // The same as byte, but for 16-bit Integers (-32768..32767).
    cls.def_property(
        name, [get](const Ref& r) { return (r.get().*get)(); },
        [set](const Ref& r, std::int64_t v) { (r.get().*set)(Integer(v)); },
        Doc(name, english).c_str());
  };
  // Each property name is passed twice: the helper's parameter types select the getter overload
  // for get and the setter overload for set.
  boolean("Enabled", &DMX::Enabled, &DMX::Enabled,
          "Whether the refresh runs (True starts it in run mode, False stops it).");
  integer("Channels", &DMX::Channels, &DMX::Channels, "The number of channels sent per frame.");
  byte("Startsync", &DMX::Startsync, &DMX::Startsync, "The break before a frame, in µs.");
  byte("Startbyte", &DMX::Startbyte, &DMX::Startbyte, "The start code of every frame.");
  byte("IdleTime", &DMX::IdleTime, &DMX::IdleTime, "The pause after a frame, in µs.");
  boolean("Softrepeat", &DMX::Softrepeat, &DMX::Softrepeat,
          "True: the refresh starts each frame; False: the card repeats frames itself.");
  byte("Interdigit_Time", &DMX::Interdigit_Time, &DMX::Interdigit_Time,
       "The pause between two slots.");
  // Narrowed as an Integer like Channels, so a period above 32767 ms raises Overflow.
  integer("IntervalTime", &DMX::IntervalTime, &DMX::IntervalTime,
          "The refresh period in ms; longer than a frame (PackageLength).");
  boolean("Automatic_Init", &DMX::Automatic_Init, &DMX::Automatic_Init,
          "Whether loading in run mode initialises the cards (once per process).");

  py::class_<kepdmx::Host, std::shared_ptr<kepdmx::Host>>(
      m, "Host",
      "A ready host: instances of the control on the process's runtime, "
      "in run mode, with callbacks for what the control shows. Without a "
      "message_box or info_window callback those go to standard error. Used "
      "as a context manager, its instances are terminated at the end.")
      .def(py::init([](const std::optional<std::string>& form, bool design,
                       const py::object& messageBox, const py::object& infoWindow,
                       const py::object& beep, const py::object& pointer,
                       const py::object& propertyChanged) {
             // The callbacks are built first. form then chooses between loading a form file and
             // starting with a single new instance.
             kepdmx::HostOptions options =
                 Options(design, messageBox, infoWindow, beep, pointer, propertyChanged);
             // The shared_ptr holder lets every Ref share ownership of the host.
             return form ? std::make_shared<kepdmx::Host>(*form, std::move(options))
                         : std::make_shared<kepdmx::Host>(std::move(options));
           }),
           py::arg("form") = py::none(), py::kw_only(), py::arg("design") = false,
           py::arg("message_box") = py::none(), py::arg("info_window") = py::none(),
           py::arg("beep") = py::none(), py::arg("pointer") = py::none(),
           py::arg("property_changed") = py::none(),
           "Host(form=None, *, design=False, message_box=None, info_window=None, beep=None, "
           "pointer=None, property_changed=None): one instance DMX1 with the defaults of a new "
           "control, or the instances a form file stores. message_box(instance, prompt, "
           "title), info_window(InfoWindow), beep(), pointer(number), property_changed(instance, "
           "name).")
      .def(
          "control",
          [](const std::shared_ptr<kepdmx::Host>& h, const std::optional<std::string>& name) {
            // The lookup happens at once, so a wrong name raises here rather than at the first use
            // of the Ref.
            if (name) h->control(*name);  // IndexError for an unknown name
            // Without a name, names().at(0) throws std::out_of_range when the host has no
            // instance, and pybind11 raises that as IndexError.
            return Ref{h, name ? *name : h->names().at(0)};
          },
          py::arg("name") = py::none(), "The instance of that name; the first one without a name.")
      .def_property_readonly("names", &kepdmx::Host::names, "The instances' names, in order.")
      .def(
          "add",
          [](const std::shared_ptr<kepdmx::Host>& h, const std::string& name) {
            // Add runs first, so a failed add returns no Ref.
            h->Add(name);
            return Ref{h, name};
          },
          py::arg("name"), "A new instance with the defaults of a new control.")
      .def(
          "remove", [](kepdmx::Host& h, const std::string& name) { h.Remove(name); },
          py::arg("name"), "Terminates an instance.")
      .def(
          "save",
          [](kepdmx::Host& h, const std::optional<std::string>& path) {
            // The two overloads return nothing, so the conditional only picks the call.
            path ? h.Save(*path) : h.Save();
          },
          py::arg("path") = py::none(),
          "Writes every instance to path, or to the form file the host came from.")
      .def_property_readonly("form_path", &kepdmx::Host::formPath)
      .def_property_readonly("info_window", &kepdmx::Host::infoWindow,
                             py::return_value_policy::copy, "The info window now.")
      .def("press_info_ok", &kepdmx::Host::PressInfoOk, "Presses the info window's OK button.")
      .def("pump_events", &kepdmx::Host::PumpEvents, "Lets the host handle what is pending.")
      .def("commit_frame", &kepdmx::Host::CommitFrame,
           "The frame is complete: the refresh runs as soon as a frame time has passed since "
           "the last one. False when no refresh runs (design mode, Enabled False).")
      .def(
          "__enter__", [](kepdmx::Host& h) -> kepdmx::Host& { return h; },
          py::return_value_policy::reference)
      .def(
          "__exit__",
          [](kepdmx::Host& h, const py::args&) {
            // Every instance is removed in turn, so any Ref still held raises IndexError from then
            // on.
            for (const std::string& name : h.names()) h.Remove(name);
          },
          "Terminates every instance.");
}
