"""The statistics of a comparison: the exact U test's reach, the interval of the ratio, the
coefficient of variation of a set of samples, and the verdict."""
import math
import statistics


ALPHA = 0.05
# Up to this many samples a side the interval of the ratio takes its ranks from the exact
# distribution of the U statistic; beyond, from its normal approximation.
EXACT_LIMIT = 50


def least_p(n1, n2):
    """The smallest two-sided p-value an exact Mann-Whitney U test can give for these sizes."""
    return min(1.0, 2 / math.comb(n1 + n2, n1))


def samples_to_reach(alpha=ALPHA / 5):
    """The fewest samples a side whose exact test can show p below alpha (p = 0.01 by default,
    so that a real change is not left at the edge of what the test can show)."""
    n = 2
    while least_p(n, n) >= alpha:
        n += 1
    return n


def u_distribution(n1, n2):
    """P(U = u) for u = 0 .. n1 n2 under no change, exactly."""
    # c[i][j] is the list of counts for i BASE and j NEW samples.
    c = {(0, j): [1] for j in range(n2 + 1)}
    for i in range(1, n1 + 1):
        c[(i, 0)] = [1]
        for j in range(1, n2 + 1):
            # The largest of the i + j samples is BASE (U as with i - 1 BASE samples) or NEW
            # (then it beats all i BASE samples: U - i with j - 1 NEW samples).
            size = i * j + 1
            counts = [0] * size
            for u, k in enumerate(c[(i - 1, j)]):
                counts[u] += k
            for u, k in enumerate(c[(i, j - 1)]):
                counts[u + i] += k
            c[(i, j)] = counts
    total = math.comb(n1 + n2, n1)
    return [k / total for k in c[(n1, n2)]]


def interval_rank(n1, n2):
    """The rank C (from 1) of the lower end of a 95 % interval of the shift: the largest C with
    2 P(U <= C - 1) <= 0.05; 0 where the sizes allow none."""
    if max(n1, n2) <= EXACT_LIMIT:
        tail, c = 0.0, 0
        for p in u_distribution(n1, n2):
            if 2 * (tail + p) > ALPHA:
                return c
            tail += p
            c += 1
        return c
    k = math.floor(n1 * n2 / 2 - 1.96 * math.sqrt(n1 * n2 * (n1 + n2 + 1) / 12))
    return max(0, k + 1)


def ratio_interval(xs, ys):
    """A distribution-free 95 % interval of the ratio of NEW to BASE (Hodges-Lehmann, on the
    logarithms, with exact ranks for small samples): None where the samples are too few for
    one."""
    diffs = sorted(math.log(y) - math.log(x) for x in xs for y in ys)
    c = interval_rank(len(xs), len(ys))
    if c < 1:
        return None
    return math.exp(diffs[c - 1]), math.exp(diffs[len(diffs) - c])


def p_value(xs, ys):
    """The two-sided p of the Mann-Whitney U test: exact for samples without ties, from the
    normal approximation with the ties' correction otherwise."""
    from scipy.stats import mannwhitneyu
    tied = len(set(xs) | set(ys)) < len(xs) + len(ys)
    return mannwhitneyu(xs, ys, alternative="two-sided",
                        method="asymptotic" if tied else "exact").pvalue


def cv_percent(samples):
    """The coefficient of variation of a measurement's samples (their standard deviation over
    their mean), in percent. Not the program's median half-width (--max-noise) nor the run's
    noisy spread (slowest over fastest)."""
    if len(samples) < 2:
        return 0.0
    return 100 * statistics.stdev(samples) / statistics.mean(samples)

def spread(samples):
    """A side's slowest sample over its fastest."""
    return max(samples) / min(samples)


def significance(xs, ys):
    """The p of the exact test and its text; None for p, with the reason, where these sizes
    cannot show p < 0.05 at all."""
    reach = least_p(len(xs), len(ys))
    if reach >= ALPHA:
        return None, (f"{len(xs)} vs {len(ys)} samples can show at best p = {reach:.2f}; "
                      f"take --repeat={samples_to_reach()} or more")
    p = p_value(xs, ys)
    return p, f"U test p = {p:.3g}"


# Two separate runs drift apart by whatever else the machine did between them, which no figure
# of either run measures. A change must exceed the threshold, and on a run that warned of a busy
# machine this allowance too: busy raises the bar, it does not veto.
BUSY_ALLOWANCE = 20.0  # percent


def common_drift(ratios, threshold, tolerance=None):
    """The move most kernels of two runs made together (their median ratio), when at least three
    were compared, it exceeds the threshold, and two thirds of them lie within the tolerance
    (the threshold, or a busy run's allowance: load slows kernels unevenly) of it: machine
    drift, not a change of each kernel. None otherwise."""
    if len(ratios) < 3:
        return None
    drift = statistics.median(ratios)
    if abs(drift - 1) <= threshold / 100:
        return None
    near = (tolerance or threshold) / 100
    together = sum(abs(r / drift - 1) <= near for r in ratios)
    return drift if together >= 2 * len(ratios) / 3 else None


def busy_runs(busy):
    """ "the BASE run was busy", or "the BASE and NEW runs were busy"."""
    return f"the {busy} run{'s were' if ' and ' in busy else ' was'} busy"


def allowance_of(xs, ys, threshold, busy, drift):
    """The change a verdict must exceed, in percent, and what to say of it. A machine that moved
    by some amount between the runs cannot tell a smaller change apart from its move: the drift's
    own size widens the allowance. So does a busy run's own spread: the load moved that kernel's
    samples that far within the run."""
    load = max([spread(v) - 1 for side, v in (("BASE", xs), ("NEW", ys))
                if side in busy and min(v) > 0] or [0])
    allowance = max(threshold, BUSY_ALLOWANCE if busy else 0, 100 * load,
                    100 * abs(drift - 1) if drift else 0)
    said = (f"against a common drift of {drift:.3f}x" if drift else "") + \
        (("; " if drift else "") + f"allowance {allowance:.3g} %" +
         (f" ({busy_runs(busy)})" if busy else " (the drift's own size)")
         if busy or (drift and allowance > threshold) else "")
    return allowance, said


def told_apart(xs, ys, judged, ratio, threshold, allowance):
    """Whether a change judged at judged (the ratio against the drift) stands out: past the
    allowance, past the coefficient of variation of either side, and, judged against the drift,
    moved itself the same way past the threshold (the others' move may keep a verdict back,
    never make one: a kernel the load did not touch is no slower for the others having got
    faster)."""
    beyond = abs(judged - 1) > allowance / 100
    moved = judged > 1 and ratio > 1 + threshold / 100 or judged < 1 and ratio < 1 - threshold / 100
    above_cv = 100 * abs(judged - 1) > max(cv_percent(xs), cv_percent(ys))
    return beyond and above_cv and moved


def verdict_of(xs, ys, threshold, busy="", drift=None):
    """faster, slower, no change or inconclusive (with the reason), the test's text and the
    ratio of the medians. busy names the run or runs that warned of a busy machine ("BASE",
    "NEW", "BASE and NEW"; "" for none): a change must then also exceed BUSY_ALLOWANCE. drift,
    where given, is the machine's common move between the runs: each kernel is judged against
    it (its samples on the new side divided by it)."""
    ratio = statistics.median(ys) / statistics.median(xs)
    if drift:
        ys = [y / drift for y in ys]
    judged = statistics.median(ys) / statistics.median(xs)
    allowance, said = allowance_of(xs, ys, threshold, busy, drift)
    p, test = significance(xs, ys)
    if p is None:
        return "inconclusive", test, "-", ratio
    if p < ALPHA and told_apart(xs, ys, judged, ratio, threshold, allowance):
        return ("slower" if judged > 1 else "faster"), said, test, ratio
    interval = ratio_interval(xs, ys)
    # "no change" is a claim the samples must make within the threshold itself, busy or not.
    if interval and 1 - threshold / 100 <= interval[0] and interval[1] <= 1 + threshold / 100:
        # Judged by the threshold, not the allowance: only the drift, where used, is said.
        against = f"against a common drift of {drift:.3f}x" if drift else ""
        return "no change", against, \
            test + f"; 95 % of ratio {interval[0]:.3f}..{interval[1]:.3f}", ratio
    return "inconclusive", advice(xs, ys, interval, threshold, allowance, judged, said, drift), \
        test, ratio


def advice(xs, ys, interval, threshold, allowance, judged, said, drift=None):
    """What would decide an inconclusive comparison, from the numbers at hand: never a sample
    count the runs already have."""
    widest = max(spread(xs), spread(ys))
    n = min(len(xs), len(ys))
    more = max(9, 2 * n)
    outside = interval and (interval[0] > 1 + threshold / 100 or interval[1] < 1 - threshold / 100)
    if interval is None or widest > 1 + allowance / 100:
        what = (f"{len(xs)} vs {len(ys)} samples, spread {widest:.2f}x: take --repeat={more}, "
                "or tools/ab for pairs on one machine, or a quieter machine")
    elif outside and allowance > threshold and abs(judged - 1) <= allowance / 100:
        change = (f"a change of {judged:.3f}x once the runs' common drift is taken out"
                  if drift else f"a change of {judged:.3f}x")
        what = (f"{change} (95 % of that ratio {interval[0]:.3f}..{interval[1]:.3f}), beyond the "
                "threshold but within the busy run's allowance: measure again on a quieter "
                "machine, or pair the builds with tools/ab")
    else:
        what = (f"the 95 % interval of the ratio, {interval[0]:.3f}..{interval[1]:.3f}, is "
                f"wider than \u00b1{threshold:g} %: take --repeat={more}, or tools/ab")
    return what + (f" ({said})" if said else "")
