// Argument converters and error mapping shared by every class and function of the module.
#include "py_support.hpp"

#include <cmath>

#include "render.hpp"

namespace dravik::py {

// ---- errors -----------------------------------------------------------------

PyObject* raise_value_error(std::string_view message) {
    // "replace" decoding keeps an invalid byte in a message from becoming a UnicodeDecodeError. If
    // the text cannot be created, that error stays set and null is still returned.
    PyRef text = PyRef::steal(new_message(message));
    if (text) PyErr_SetObject(PyExc_ValueError, text.get());
    return nullptr;
}

PyObject* raise_type_error(std::string_view message) {
    PyRef text = PyRef::steal(new_message(message));
    if (text) PyErr_SetObject(PyExc_TypeError, text.get());
    return nullptr;
}

PyObject* raise_calc_error(const CalcError& error) {
    // An Interrupted error with nothing pending still becomes a ValueError with the error's
    // message.
    if (error.kind == ErrorKind::Interrupted && PyErr_Occurred()) return nullptr;
    return raise_value_error(error.message());
}

// PyErr_CheckSignals runs the pending handlers and returns -1 with the exception set when one of
// them raised.
bool python_signal_raised() noexcept { return PyErr_CheckSignals() != 0; }

PyObject* raise_cannot_convert(PyObject* obj, const char* target) {
    // _PyType_Name gives the type's name without its module part.
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'",
                 _PyType_Name(Py_TYPE(obj)), target);
    return nullptr;
}

void prefix_argument_error(const char* name) {
    // Any other pending exception, such as one raised inside a user's __float__, passes through
    // untouched.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject *raw_type = nullptr, *raw_value = nullptr, *raw_traceback = nullptr;
    PyErr_Fetch(&raw_type, &raw_value, &raw_traceback);
    // Normalising turns raw_value into an exception instance, which is what %S and
    // PyException_SetCause need below.
    PyErr_NormalizeException(&raw_type, &raw_value, &raw_traceback);
    PyRef type = PyRef::steal(raw_type);
    PyRef cause = PyRef::steal(raw_value);
    PyRef traceback = PyRef::steal(raw_traceback);
    // PyErr_Fetch separated the traceback from the exception, so it is attached to the cause again
    // to keep it visible in the chained report.
    if (traceback) PyException_SetTraceback(cause.get(), traceback.get());

    PyRef message = PyRef::steal(PyUnicode_FromFormat("argument '%s': %S", name, cause.get()));
    // The original error has already been fetched, so an early return here leaves the error of the
    // failed call pending instead.
    if (!message) return;
    PyRef error = PyRef::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
    if (!error) return;
    // PyException_SetCause and PyException_SetContext each steal one reference, so each gets its
    // own increment, and the PyRef drops the original.
    Py_INCREF(cause.get());
    PyException_SetCause(error.get(), cause.get());  // steals
    Py_INCREF(cause.get());
    PyException_SetContext(error.get(), cause.get());  // steals
    // PyErr_Restore, not PyErr_SetObject: the latter would replace the context by
    // whatever exception the caller happens to be handling.
    Py_INCREF(PyExc_TypeError);
    // PyErr_Restore steals both the type and the value, hence the increment on PyExc_TypeError and
    // release() on the new error.
    PyErr_Restore(PyExc_TypeError, error.release(), nullptr);
}

PyObject* no_constructor_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "No constructor defined for %s", _PyType_Name(type));
    return nullptr;
}

PyTypeObject* type_once(PyTypeObject*& cache, PyType_Spec& type_spec) {
    // The reference is kept for the life of the process: types are shared by every
    // import in the one interpreter that may load the module.
    if (cache == nullptr) cache = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
    return cache;
}

// ---- new Python objects ------------------------------------------------------------

PyObject* new_float(double value) { return PyFloat_FromDouble(value); }

PyObject* new_text(std::string_view text) {
    // "strict" decoding raises on an invalid byte, so a name is never silently changed.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

PyObject* new_message(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// Items are inserted in the order of `pairs`, and a repeated name keeps the last value. Any
// failure drops the whole dict.
PyObject* new_float_dict(const std::vector<std::pair<std::string, double>>& pairs) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [name, number] : pairs) {
        PyRef key = PyRef::steal(new_text(name));
        if (!key) return nullptr;
        PyRef value = PyRef::steal(new_float(number));
        if (!value) return nullptr;
        if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

// ---- raw conversions ---------------------------------------------------------------

std::optional<double> float_value(PyObject* obj) {
    const double value = PyFloat_AsDouble(obj);
    // -1.0 is a valid float, so it means failure only when an error is pending.
    if (value == -1.0 && PyErr_Occurred()) return std::nullopt;
    return value;
}

std::optional<std::string> text_value(PyObject* obj) {
    if (!PyUnicode_Check(obj)) {
        raise_cannot_convert(obj, "str");
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    // The length is taken from size, so an embedded NUL stays in the string. A str with lone
    // surrogates cannot be encoded and fails here.
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) return std::nullopt;
    return std::string(data, static_cast<std::size_t>(size));
}

PyRef sequence_items(PyObject* obj) {
    // A str is refused because it is a sequence of one-character strs, and a dict fails
    // PySequence_Check. PySequence_Tuple snapshots the items, so later changes to a list do not
    // affect the conversion.
    if (PyUnicode_Check(obj) || !PySequence_Check(obj)) {
        raise_cannot_convert(obj, "Sequence");
        return {};
    }
    return PyRef::steal(PySequence_Tuple(obj));
}

// ---- named argument conversions ---------------------------------------------------

std::optional<double> to_double(PyObject* obj, const char* name) {
    auto value = float_value(obj);
    if (!value) prefix_argument_error(name);
    return value;
}

std::optional<double> to_source_strength(PyObject* obj, const char* name) {
    auto strength = to_double(obj, name);
    if (!strength) return std::nullopt;
    // 0, negative values, NaN and both infinities are all refused, while 1e-30 passes.
    if (!(*strength > 0.0) || !std::isfinite(*strength)) {  // NaN fails the first test
        raise_calc_error(CalcError::invalid_source_strength(*strength));
        return std::nullopt;
    }
    return strength;
}

std::optional<std::string> to_text(PyObject* obj, const char* name) {
    auto text = text_value(obj);
    if (!text) prefix_argument_error(name);
    return text;
}

PyObject* new_float_list(const std::vector<double>& values) {
    return new_list(values.size(), [&](std::size_t i) { return new_float(values[i]); });
}

PyObject* new_text_list(const std::vector<std::string>& texts) {
    return new_list(texts.size(), [&](std::size_t i) { return new_text(texts[i]); });
}

namespace {
template <class Text>
std::string render_texts(std::span<const Text> texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += render_debug(std::string_view(texts[i]));
    }
    return out + "]";
}
}  // namespace

std::string render_text_list(std::span<const std::string_view> texts) {
    return render_texts(texts);
}
std::string render_text_list(std::span<const std::string> texts) { return render_texts(texts); }

std::optional<bool> to_bool(PyObject* obj, const char* name) {
    // bool cannot be subclassed, so this check is exact: 1, 0 and numpy booleans are refused.
    if (PyBool_Check(obj)) return obj == Py_True;
    raise_cannot_convert(obj, "bool");
    prefix_argument_error(name);
    return std::nullopt;
}

bool check_dict(PyObject* obj, const char* name) {
    if (PyDict_Check(obj)) return true;
    raise_cannot_convert(obj, "dict");
    prefix_argument_error(name);
    return false;
}

std::optional<std::vector<double>> to_double_list(PyObject* obj, const char* name) {
    // The same name prefixes an error about the whole sequence and an error about any one item.
    return convert_items<double>(obj, name,
                                 [name](PyObject* item) { return to_double(item, name); });
}

// The caller must pass an actual dict, as from check_dict, because PyDict_GET_SIZE and PyDict_Next
// do no type check.
std::optional<std::vector<std::pair<std::string, double>>> to_composition(PyObject* dict) {
    std::vector<std::pair<std::string, double>> pairs;
    const Py_ssize_t size = PyDict_GET_SIZE(dict);
    pairs.reserve(static_cast<std::size_t>(size));
    Py_ssize_t position = 0;
    PyObject* raw_key = nullptr;
    PyObject* raw_value = nullptr;
    // PyDict_Next reads the dict's own storage, so a subclass's items() is never called.
    while (PyDict_Next(dict, &position, &raw_key, &raw_value)) {
        // A value's __float__ may run arbitrary code: hold both objects meanwhile.
        PyRef key = PyRef::borrow(raw_key);
        PyRef value = PyRef::borrow(raw_value);
        auto name = text_value(key.get());
        if (!name) return std::nullopt;
        auto fraction = float_value(value.get());
        if (!fraction) return std::nullopt;
        // A __float__ may add or remove keys, which would make PyDict_Next skip or repeat entries.
        // Only a change in size is detected, with the same message Python itself gives.
        if (PyDict_GET_SIZE(dict) != size) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            return std::nullopt;
        }
        pairs.emplace_back(std::move(*name), *fraction);
    }
    return pairs;
}

// A TypeError from the float protocol only says "not this shape"; any other
// exception (a __float__ that raises ZeroDivisionError, an int too large for a
// double, KeyboardInterrupt) is a real failure and is left pending.
static bool discard_type_error() {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyErr_Clear();
    return true;
}

// The lines of a spectrum, or nullopt: with an error pending when a conversion failed
// for a reason other than the shape, with no error when the shape is wrong.
static std::optional<Spectrum> spectrum_lines(PyObject* obj) {
    // A non-sequence or a str returns nullopt with no error, which the caller takes as a wrong
    // shape.
    if (PyUnicode_Check(obj) || !PySequence_Check(obj)) return std::nullopt;
    PyRef items = PyRef::steal(PySequence_Tuple(obj));
    if (!items) {
        discard_type_error();
        return std::nullopt;
    }
    Spectrum spectrum;
    spectrum.lines.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(items.get())));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
        PyObject* line = PyTuple_GET_ITEM(items.get(), i);
        // Each line must be a tuple of exactly two items, so a list [energy, weight] is a wrong
        // shape, not an error. `line` stays alive because the items tuple holds it.
        if (!PyTuple_Check(line) || PyTuple_GET_SIZE(line) != 2) return std::nullopt;
        auto energy = float_value(PyTuple_GET_ITEM(line, 0));
        if (!energy) {
            discard_type_error();
            return std::nullopt;
        }
        auto weight = float_value(PyTuple_GET_ITEM(line, 1));
        if (!weight) {
            discard_type_error();
            return std::nullopt;
        }
        spectrum.lines.push_back({*energy, *weight});
    }
    return spectrum;
}

std::optional<EnergySpec> to_energy_spec(PyObject* obj, const char* name) {
    // A number is tried first: 2e6 and the int 2000000 give Monoenergetic. A list of pairs fails
    // here with TypeError and goes on to the spectrum path.
    if (auto energy = float_value(obj)) return Monoenergetic{*energy};
    if (!discard_type_error()) return std::nullopt;
    if (auto spectrum = spectrum_lines(obj)) return std::move(*spectrum);
    // A pending error means a real conversion failure. No error means a wrong shape, such as the
    // str "1e6", which gets the message below.
    if (PyErr_Occurred()) return std::nullopt;
    PyErr_Format(PyExc_TypeError, "%s must be a float or list of (energy_eV, weight) tuples", name);
    return std::nullopt;
}

}  // namespace dravik::py
