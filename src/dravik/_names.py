"""Name lookup shared by the materials and the sources: case-insensitive matching, and a
KeyError that names the closest entries instead of just the one that failed."""
from __future__ import annotations

import difflib
import re
from collections.abc import Iterable


class UnknownNameError(KeyError):
    """A name that is not in a table. A KeyError whose text reads as a sentence (a bare
    KeyError shows its message in quotes)."""

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


def words(text: str) -> list[str]:
    """Lower-case words of a name or a query: 'Concrete, Ordinary (NIST)' -> [...]."""
    return re.findall(r"[0-9a-z]+", text.casefold())


def search(query: str, names: Iterable[str]) -> list[str]:
    """The names that contain every word of the query (as the start of one of their
    words, so "steel 30" finds the 304 and 316 grades), in their given order."""
    wanted = words(query)
    if not wanted:
        return []
    found = []
    for name in names:
        have = words(name)
        if all(any(w.startswith(q) for w in have) for q in wanted):
            found.append(name)
    return found


def closest(query: str, names: list[str], limit: int = 5) -> list[str]:
    """Names sharing the query's words first, then the closest spellings."""
    picked = search(query, names)[:limit]
    by_folded = {n.casefold(): n for n in names}
    for match in difflib.get_close_matches(query.casefold(), list(by_folded), n=limit,
                                           cutoff=0.5):
        if by_folded[match] not in picked:
            picked.append(by_folded[match])
    return picked[:limit]


def unknown(kind: str, query: str, names: list[str], hint: str) -> UnknownNameError:
    near = closest(query, names)
    more = len(search(query, names)) - len(near)
    suggestion = (f"closest: {', '.join(repr(n) for n in near)}" if near
                  else "nothing close")
    if more > 0:
        suggestion += f" and {more} more holding the same words"
    return UnknownNameError(f"no {kind} named {query!r}; {suggestion}. {hint}")
