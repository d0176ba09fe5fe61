#include <Python.h>

static PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "dravik_core", "", -1, nullptr};

PyMODINIT_FUNC PyInit_dravik_core() { return PyModule_Create(&module_def); }
