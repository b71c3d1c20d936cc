"""The array face's docstrings, by function name: what the function computes (as a formula), its
warm-up and NaN behaviour, the valid ranges of its parameters, the nearest pandas and TA-Lib
calls and how they differ, and a short example whose output the tests check. The build puts them
on the native functions; the type stub repeats them. Pure data: imports nothing."""

FACE_DOCS: dict[str, str] = {}
