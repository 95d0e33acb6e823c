"""The statistics of an A/B run: the two builds measured alternately, one sample of every
measurement each per round, compared pair by pair. The ratio of NEW to BASE within a round
carries the machine's drift on both sides, so that it cancels; the pairs' log ratios are tested
with the exact two-sided Wilcoxon signed-rank test, and the median ratio gets the sign test's
distribution-free interval."""
import math
import statistics

from .stats import ALPHA, cv_percent


def least_p(n):
    """The smallest two-sided p the exact signed-rank test can give for n pairs."""
    return min(1.0, 2 / 2 ** n)


def rounds_to_reach(alpha=ALPHA / 5):
    """The fewest rounds whose test can show p below alpha (p = 0.01 by default)."""
    n = 1
    while least_p(n) >= alpha:
        n += 1
    return n


def p_value(logs):
    """The two-sided p of the signed-rank test on the pairs' log ratios: exact without zeros and
    ties, from the normal approximation otherwise."""
    from scipy.stats import wilcoxon
    if all(x == 0 for x in logs):
        return 1.0
    plain = 0 not in logs and len(set(abs(x) for x in logs)) == len(logs)
    return wilcoxon(logs, alternative="two-sided", method="exact" if plain else "approx").pvalue


def interval_rank(n):
    """The rank C (from 1) of the lower end of the sign test's 95 % interval of a median of n:
    the largest C with 2 P(B <= C - 1) <= 0.05 for B binomial (n, 1/2); 0 where there is none."""
    tail, c = 0.0, 0
    for k in range(n + 1):
        p = math.comb(n, k) / 2 ** n
        if 2 * (tail + p) > ALPHA:
            return c
        tail += p
        c += 1
    return c


def ratio_interval(ratios):
    """A distribution-free 95 % interval of the median ratio, or None for too few pairs."""
    c = interval_rank(len(ratios))
    if c < 1:
        return None
    ordered = sorted(ratios)
    return ordered[c - 1], ordered[len(ordered) - c]


def paired_verdict(xs, ys, threshold):
    """faster, slower, no change or inconclusive (with the reason), the test's text and the
    median ratio, for BASE samples xs and NEW samples ys taken in the same rounds."""
    ratios = [y / x for x, y in zip(xs, ys)]
    ratio = statistics.median(ratios)
    reach = least_p(len(ratios))
    if reach >= ALPHA:
        return ("inconclusive", f"{len(ratios)} rounds can show at best p = {reach:.2f}; take "
                f"--rounds={rounds_to_reach()} or more", "-", ratio)
    p = p_value([math.log(r) for r in ratios])
    test = f"paired signed-rank p = {p:.3g}"
    interval = ratio_interval(ratios)
    # As in compare: a change no larger than the coefficient of variation of the pairs' ratios is not told apart
    # from it.
    if p < ALPHA and abs(ratio - 1) > threshold / 100 and 100 * abs(ratio - 1) > cv_percent(ratios):
        return ("slower" if ratio > 1 else "faster"), "", test, ratio
    if interval and 1 - threshold / 100 <= interval[0] and interval[1] <= 1 + threshold / 100:
        return "no change", "", test + f"; 95 % of ratio {interval[0]:.3f}..{interval[1]:.3f}", \
            ratio
    if interval is None:
        return "inconclusive", f"{len(ratios)} rounds give no 95 % interval of the ratio", test, \
            ratio
    return ("inconclusive", f"the 95 % interval of the ratio, {interval[0]:.3f}.."
            f"{interval[1]:.3f}, is wider than ±{threshold:g} %: take more rounds", test, ratio)
