// Shared pieces of the CPython binding: the owning reference, the argument converters,
// the error mapping and the guard that keeps C++ exceptions out of the interpreter.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "error.hpp"
#include "material.hpp"
#include "stop_check.hpp"
#include "types.hpp"

// A (self, args, kwargs) function stored where CPython expects a PyCFunction. A cast
// expression rather than a call, so that the method tables and function definitions that
// hold it stay statically initialised, before any module code runs.
#define DRAVIK_KEYWORDS_FUNCTION(function) \
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function))

namespace dravik::py {

// The flags of every module function: parameters by position or by keyword.
inline constexpr int kFunctionFlags = METH_VARARGS | METH_KEYWORDS;

// Owns one reference to a Python object.
class PyRef {
public:
    PyRef() = default;
    // Takes over a new reference (null allowed, e.g. a failed call).
    static PyRef steal(PyObject* obj) noexcept { return PyRef(obj); }
    // Adds a reference to a borrowed object.
    static PyRef borrow(PyObject* obj) noexcept {
        Py_XINCREF(obj);
        return PyRef(obj);
    }

    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : obj_(other.release()) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(obj_);
            obj_ = other.release();
        }
        return *this;
    }
    ~PyRef() { Py_XDECREF(obj_); }

    PyObject* get() const noexcept { return obj_; }
    // Hands the reference to the caller.
    PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
    explicit operator bool() const noexcept { return obj_ != nullptr; }

private:
    explicit PyRef(PyObject* obj) noexcept : obj_(obj) {}
    PyObject* obj_ = nullptr;
};

// ---- errors -----------------------------------------------------------------
// Each raise_* sets the Python error and returns null, so an entry point can
// `return raise_...(...)`.

// A core error becomes ValueError with exactly its message and no chained cause. An
// Interrupted error whose cause is pending (the KeyboardInterrupt that a signal handler
// raised) leaves that exception in place instead.
PyObject* raise_calc_error(const CalcError& error);
PyObject* raise_value_error(std::string_view message);
PyObject* raise_type_error(std::string_view message);
// TypeError "'{type of obj}' object cannot be converted to '{target}'".
PyObject* raise_cannot_convert(PyObject* obj, const char* target);

// Replaces a pending TypeError by TypeError "argument '{name}': {message}" whose
// __cause__ and __context__ are the original error. Any other pending exception
// (for example one raised by the caller's own __float__) is left as it is.
void prefix_argument_error(const char* name);

// tp_new of the classes that Python code cannot construct.
PyObject* no_constructor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// Creates a type from its PyType_Spec on the first request and returns the same type
// afterwards; null with the error set when creation fails (and a later request retries).
PyTypeObject* type_once(PyTypeObject*& cache, PyType_Spec& type_spec);

// The core's stop check while the interpreter waits on us: runs the host's pending
// signal handlers; true (stop) when one raised, e.g. KeyboardInterrupt for Ctrl-C.
bool python_signal_raised() noexcept;

// Runs an entry point's body; a C++ exception escaping it (a broken invariant, an
// allocation failure) becomes a Python exception instead of unwinding into the host.
// Long core loops meanwhile poll the host's signals, so Ctrl-C ends the call with
// KeyboardInterrupt and no result. Bodies return PyObject* (null on error) or int (-1 on error).
template <class F>
auto guarded(F&& body) noexcept -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    static_assert(std::is_pointer_v<R> || std::is_same_v<R, int>);
    try {
        const ScopedStopCheck stop(python_signal_raised);
        R result = body();
        // A stop always ends the call with the exception that caused it, never with a
        // result, even if some path did not report it.
        if (stop.stop_was_requested() && PyErr_Occurred()) {
            if constexpr (std::is_pointer_v<R>) {
                Py_XDECREF(result);
                return nullptr;
            } else {
                return -1;
            }
        }
        return result;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_RuntimeError, "dravik_core internal error: %s", e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "dravik_core internal error");
    }
    if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else {
        return -1;
    }
}

// Turns a core result into a Python object through `make`, or raises its error.
template <class T, class Make>
PyObject* wrap_result(Result<T>&& result, Make&& make) {
    if (!result) return raise_calc_error(result.error());
    return make(std::move(*result));
}

// ---- objects that own one core value ------------------------------------------
// Each immutable class is a PyObject header followed by the core value it wraps,
// e.g. struct PyMaterial { PyObject ob_base; Material value; }.

template <class Obj, class T>
PyObject* new_value_object(PyTypeObject* type, T&& value) {
    static_assert(std::is_nothrow_move_constructible_v<std::remove_cvref_t<T>>);
    if (type == nullptr) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    std::construct_at(&reinterpret_cast<Obj*>(self)->value, std::move(value));
    return self;
}

template <class Obj>
void dealloc_value_object(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    std::destroy_at(&reinterpret_cast<Obj*>(self)->value);
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types own a reference to their type
}

template <class Obj>
auto& value_of(PyObject* self) {
    return reinterpret_cast<Obj*>(self)->value;
}

// ---- new Python objects from core values ------------------------------------------

PyObject* new_float(double value);
PyObject* new_text(std::string_view text);
// Texts the core built from user input; an invalid byte never stops an error report.
PyObject* new_message(std::string_view text);
// dict of name -> float, e.g. a composition or nuclide mass fractions.
PyObject* new_float_dict(const std::vector<std::pair<std::string, double>>& pairs);

// A list of `count` items, item i the new reference `make_item(i)` returns (null: the
// error it set ends the list).
template <class MakeItem>
PyObject* new_list(std::size_t count, MakeItem make_item) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* item = make_item(i);
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);  // steals
    }
    return list.release();
}
PyObject* new_float_list(const std::vector<double>& values);
PyObject* new_text_list(const std::vector<std::string>& texts);

// ["a", "b"]: texts in debug rendering, for messages that list the names allowed.
std::string render_text_list(std::span<const std::string_view> texts);
std::string render_text_list(std::span<const std::string> texts);

// ---- converters -----------------------------------------------------------------
// All return nullopt (or null) with the Python error set on failure.

// Raw conversions, with the host's or the converter's own message.
std::optional<double> float_value(PyObject* obj);      // the host float protocol
std::optional<std::string> text_value(PyObject* obj);  // str only, UTF-8
// The items of any sequence except a str, as a tuple that keeps them alive
// while user code (a __float__, say) runs.
PyRef sequence_items(PyObject* obj);

// Named argument conversions: a TypeError reads "argument '{name}': {message}".
std::optional<double> to_double(PyObject* obj, const char* name);
std::optional<std::string> to_text(PyObject* obj, const char* name);
// A strength to scale a result by: ValueError "invalid source strength: {} (must be > 0)"
// unless it is above 0 and finite. Infinity is refused as well: a result scaled by it
// could never be scaled back (the factor of the next scale would be 0 or NaN).
std::optional<double> to_source_strength(PyObject* obj, const char* name = "strength");
bool check_dict(PyObject* obj, const char* name);
// Only a real bool: an int 1 is not taken for True.
std::optional<bool> to_bool(PyObject* obj, const char* name);
std::optional<std::vector<double>> to_double_list(PyObject* obj, const char* name);

// The value held by an instance of exactly `type` (a subclass is refused), borrowed from
// `obj`; TypeError "argument '{name}': '{type of obj}' object cannot be converted to
// '{type_name}'" otherwise. A null `type` (its creation failed) leaves that error in
// place. The class files build their converters on it.
template <class Obj>
const auto* instance_value(PyObject* obj, PyTypeObject* type, const char* type_name,
                           const char* name) {
    using Value = std::remove_reference_t<decltype(value_of<Obj>(obj))>;
    if (type == nullptr) return static_cast<const Value*>(nullptr);
    if (Py_IS_TYPE(obj, type)) return static_cast<const Value*>(&value_of<Obj>(obj));
    raise_cannot_convert(obj, type_name);
    prefix_argument_error(name);
    return static_cast<const Value*>(nullptr);
}

// The items of a sequence argument (not a str), as sequence_items gives them, when each
// passes `is_valid`; else null with TypeError "argument '{name}': '{type of item}' object
// cannot be converted to '{type_name}'" for the first that does not.
template <class IsValid>
PyRef checked_items(PyObject* obj, const char* name, const char* type_name, IsValid is_valid) {
    PyRef items = sequence_items(obj);
    if (!items) {
        prefix_argument_error(name);
        return {};
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyTuple_GET_ITEM(items.get(), i);
        if (!is_valid(item)) {
            raise_cannot_convert(item, type_name);
            prefix_argument_error(name);
            return {};
        }
    }
    return items;
}

// The items of a sequence argument (not a str) when each is an instance of exactly
// `type`, as checked_items gives them; null with the error set otherwise (a null `type`
// leaves the error of its creation).
inline PyRef instance_items(PyObject* obj, PyTypeObject* type, const char* type_name,
                            const char* name) {
    if (type == nullptr) return {};
    return checked_items(obj, name, type_name,
                         [type](PyObject* item) { return Py_IS_TYPE(item, type); });
}

// Converts the items of a sequence argument (not a str) in order through `convert_item`,
// which returns something that tests false with the error set on failure; the first
// failure ends it.
template <class T, class ConvertItem>
std::optional<std::vector<T>> convert_items(PyObject* obj, const char* name,
                                            ConvertItem convert_item) {
    PyRef items = sequence_items(obj);
    if (!items) {
        prefix_argument_error(name);
        return std::nullopt;
    }
    std::vector<T> values;
    values.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(items.get())));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
        auto value = convert_item(PyTuple_GET_ITEM(items.get(), i));
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

// A material composition: each key a str, each value a float, in the dict's own order.
// Errors carry the conversion's own message, with no argument prefix.
std::optional<std::vector<std::pair<std::string, double>>> to_composition(PyObject* dict);

// A float, or a sequence (not a str) of 2-tuples of floats. Anything else raises
// TypeError "{name} must be a float or list of (energy_eV, weight) tuples".
std::optional<EnergySpec> to_energy_spec(PyObject* obj, const char* name);

}  // namespace dravik::py
