"""Grid thinning for the compiled tables: keep the fewest points the module's own
interpolation needs to reproduce a dense tabulation within a stated tolerance."""

import numpy as np

# Width of the window over which every anchor's reach is computed at once; anchors
# whose segment is still good at this width get an individual, wider search.
_WINDOW = 8


def interpolate_on_grid(grid, values, x):
    """The module's table interpolation, vectorised over x.

    Log-log where both abscissae and both values of the bracketing interval are
    positive, else linear; NaN outside [grid[0], grid[-1]] (both ends inclusive),
    for fewer than two points and for a NaN query; on a repeated energy the
    later point's interval is used.
    """
    grid = np.asarray(grid, dtype=float)
    values = np.asarray(values, dtype=float)
    x = np.asarray(x, dtype=float)
    out = np.full(x.shape, np.nan)
    n = grid.size
    if n < 2:
        return out
    inside = (x >= grid[0]) & (x <= grid[-1])
    q = x[inside]
    i = np.minimum(np.searchsorted(grid, q, side="right") - 1, n - 2)
    out[inside] = _segment_value(grid[i], values[i], grid[i + 1], values[i + 1], q)
    return out


def _segment_value(x0, y0, x1, y1, q):
    """Value at q on the segment (x0, y0)-(x1, y1) under the module's rule; arrays broadcast."""
    loglog = (x0 > 0) & (x1 > 0) & (y0 > 0) & (y1 > 0)
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        ll = np.exp(np.log(np.where(loglog, y0, 1.0))
                    + (np.log(np.where(loglog, q, 1.0)) - np.log(np.where(loglog, x0, 1.0)))
                    / (np.log(np.where(loglog, x1, 2.0)) - np.log(np.where(loglog, x0, 1.0)))
                    * (np.log(np.where(loglog, y1, 1.0)) - np.log(np.where(loglog, y0, 1.0))))
        lin = y0 + (q - x0) / (x1 - x0) * (y1 - y0)
    return np.where(loglog, ll, lin)


def _tolerances(values, rtol, atol, rtol_array):
    r = np.full(values.shape, float(rtol)) if rtol_array is None else np.asarray(rtol_array, float)
    if r.shape != values.shape:
        raise ValueError("rtol_array must have one entry per point")
    return np.maximum(r * np.abs(values), atol)


def _must_keep(grid):
    """First and last point and the outer two points of every run of equal energies."""
    n = grid.size
    keep = np.zeros(n, dtype=bool)
    keep[0] = keep[-1] = True
    same = grid[1:] == grid[:-1]
    starts = np.flatnonzero(same & ~np.concatenate(([False], same[:-1])))
    ends = np.flatnonzero(same & ~np.concatenate((same[1:], [False]))) + 1
    keep[starts] = True
    keep[ends] = True
    return keep


def _validate(grid, values):
    grid = np.asarray(grid, dtype=float)
    values = np.asarray(values, dtype=float)
    if grid.ndim != 1 or grid.shape != values.shape:
        raise ValueError("grid and values must be 1-D and of equal length")
    if grid.size < 2:
        raise ValueError("a table row needs at least two points")
    if not (np.all(np.isfinite(grid)) and np.all(np.isfinite(values))):
        raise ValueError("grid and values must be finite")
    if np.any(np.diff(grid) < 0):
        raise ValueError("grid must be ascending")
    return grid, values


class _Dense:
    """A dense row with the logarithms and tolerances the segment tests need."""

    def __init__(self, grid, values, tol):
        self.x = grid
        self.y = values
        # a hair inside the tolerance, so that rounding differences between this
        # slope form and the module's formula never flip a decision of check()
        self.tol = tol * (1.0 - 1e-9)
        self.pos = (grid > 0) & (values > 0)
        with np.errstate(divide="ignore", invalid="ignore"):
            self.lx = np.where(grid > 0, np.log(np.where(grid > 0, grid, 1.0)), np.nan)
            self.ly = np.where(values > 0, np.log(np.where(values > 0, values, 1.0)), np.nan)

    def segment_ok(self, a, j):
        """True when the segment a-j reproduces every dense point strictly between them."""
        if j - a < 2:
            return True
        k = slice(a + 1, j)
        if self.pos[a] and self.pos[j]:
            slope = (self.ly[j] - self.ly[a]) / (self.lx[j] - self.lx[a])
            v = np.exp(self.ly[a] + (self.lx[k] - self.lx[a]) * slope)
        else:
            slope = (self.y[j] - self.y[a]) / (self.x[j] - self.x[a])
            v = self.y[a] + (self.x[k] - self.x[a]) * slope
        return bool(np.all(np.abs(v - self.y[k]) <= self.tol[k]))

    def window_reach(self, limit):
        """For every anchor a, the largest d <= _WINDOW such that every segment from a to
        a+2 .. a+d is good and a+d <= limit[a]; computed for all anchors together."""
        n = self.x.size
        reach = np.ones(n, dtype=np.int64)
        reach[-1] = 0
        active = np.flatnonzero(limit - np.arange(n) >= 2)
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            for d in range(2, _WINDOW + 1):
                active = active[limit[active] >= active + d]
                if active.size == 0:
                    break
                a, j = active, active + d
                loglog = self.pos[a] & self.pos[j]
                slope_log = (self.ly[j] - self.ly[a]) / (self.lx[j] - self.lx[a])
                slope_lin = (self.y[j] - self.y[a]) / (self.x[j] - self.x[a])
                good = np.ones(a.size, dtype=bool)
                for k in range(1, d):
                    idx = a + k
                    v = np.where(loglog,
                                 np.exp(self.ly[a] + (self.lx[idx] - self.lx[a]) * slope_log),
                                 self.y[a] + (self.x[idx] - self.x[a]) * slope_lin)
                    good &= np.abs(v - self.y[idx]) <= self.tol[idx]
                active = active[good]
                reach[active] = d
        return reach

    def far_reach(self, a, d, limit):
        """Anchor a whose segment to a+d is good: widen by doubling, then bisect, to an end
        j with a-j good and a-(j+1) bad, or j at the limit."""
        good_end, bad_end, step = a + d, None, d
        while good_end < limit:
            step *= 2
            cand = min(a + step, limit)
            if self.segment_ok(a, cand):
                good_end = cand
            else:
                bad_end = cand
                break
        if bad_end is None:
            return good_end
        while bad_end - good_end > 1:
            mid = (good_end + bad_end) // 2
            if self.segment_ok(a, mid):
                good_end = mid
            else:
                bad_end = mid
        return good_end


def thin(grid, values, rtol=1e-3, atol=1e-12, rtol_array=None):
    """Keep a subset of the points such that interpolate_on_grid on the subset reproduces
    every dense point within max(rtol * |value|, atol); rtol_array gives a relative
    tolerance per dense point instead. Both points of every doubled energy and the first
    and last point are kept. Returns (grid, values) as new float arrays."""
    grid, values = _validate(grid, values)
    dense = _Dense(grid, values, _tolerances(values, rtol, atol, rtol_array))
    n = grid.size
    forced_idx = np.flatnonzero(_must_keep(grid))
    # next forced point strictly after each index: a segment may not run past it
    nxt = np.searchsorted(forced_idx, np.arange(n), side="right")
    limit = forced_idx[np.minimum(nxt, forced_idx.size - 1)]
    limit[-1] = n - 1
    reach = dense.window_reach(limit).tolist()
    limit = limit.tolist()

    kept = [0]
    a = 0
    while a < n - 1:
        d = reach[a]
        j = dense.far_reach(a, d, limit[a]) if d == _WINDOW and a + d < limit[a] else a + d
        kept.append(j)
        a = j
    idx = np.asarray(kept, dtype=np.int64)
    return grid[idx].copy(), values[idx].copy()


def check(grid_dense, values_dense, grid_thin, values_thin, rtol=1e-3, atol=1e-12,
          rtol_array=None):
    """Worst failures of a thinned row against its dense source, as a list of
    (energy, dense value, thinned value) triples; empty when the row is within tolerance.

    A dense point at an energy that occurs more than once is a step: it is met only if
    the thinned row carries the same step (the first and last values of the run).
    """
    gd, vd = _validate(grid_dense, values_dense)
    gt, vt = _validate(grid_thin, values_thin)
    tol = _tolerances(vd, rtol, atol, rtol_array)
    problems = []
    if gt[0] != gd[0] or gt[-1] != gd[-1]:
        problems.append((float(gd[0]), float(vd[0]), float(vt[0])))
    same = np.zeros(gd.size, dtype=bool)
    eq = gd[1:] == gd[:-1]
    same[1:] |= eq
    same[:-1] |= eq
    approx = interpolate_on_grid(gt, vt, gd)
    bad = ~same & ~(np.abs(approx - vd) <= tol)
    for k in np.flatnonzero(bad)[:10]:
        problems.append((float(gd[k]), float(vd[k]), float(approx[k])))
    for e in np.unique(gd[same]):
        dense_run = vd[gd == e]
        thin_run = vt[gt == e]
        if thin_run.size < 2 or thin_run[0] != dense_run[0] or thin_run[-1] != dense_run[-1]:
            problems.append((float(e), float(dense_run[-1]),
                             float(thin_run[-1]) if thin_run.size else float("nan")))
    return problems
