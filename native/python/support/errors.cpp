/*
 * Maps core failures to Python exception classes and sets them as the pending error. The
 * internal-failure class is created on first use and cached in module state. note_parameter later
 * decorates whatever exception is pending with the parameter's name.
 */
#include "python/support/errors.hpp"

#include "python/support/module_state.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

PyObject* internal_failure_type() {
  PyObject*& type = module_state().internal_failure;
  // If creation fails, the slot stays null with an exception set, so the next call tries again.
  if (!type) type = PyErr_NewException("velthorn._native.InternalFailure", PyExc_BaseException, nullptr);
  return type;
}

PyObject* raise(PyObject* type, const std::string& message) {
  Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  // If building the message str fails, the error that call set stays pending in place of the
  // requested type.
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

PyObject* raise(const Failure& failure) {
  // Used as-is only for a kind value outside the listed cases.
  PyObject* type = PyExc_ValueError;
  switch (failure.kind) {
    case ErrorKind::Value: type = PyExc_ValueError; break;
    case ErrorKind::Type: type = PyExc_TypeError; break;
    case ErrorKind::OS: type = PyExc_OSError; break;
    case ErrorKind::Overflow: type = PyExc_OverflowError; break;
    case ErrorKind::Recursion: type = PyExc_RecursionError; break;
    case ErrorKind::Runtime: type = PyExc_RuntimeError; break;
    case ErrorKind::Internal:
      type = internal_failure_type();
      if (!type) return nullptr;
      break;
  }
  return raise(type, failure.message);
}

void note_parameter(const char* param) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalizing turns a possibly lazy type and value pair into an exception instance, so add_note
  // can be called on it.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value) {
    Ref note = Ref::steal(PyUnicode_FromFormat("while processing '%s'", param));
    Ref done = note ? Ref::steal(PyObject_CallMethod(value, "add_note", "O", note.get())) : Ref();
    // A failure to add the note must not replace the original exception.
    if (!done) PyErr_Clear();
  }
  // Keeps the instance's __traceback__ in step with the fetched traceback before both are
  // restored.
  if (traceback && value) PyException_SetTraceback(value, traceback);
  PyErr_Restore(type, value, traceback);
}

}  // namespace velthorn::py
