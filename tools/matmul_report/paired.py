"""The statistics of an A/B run: the two builds measured alternately, one sample of every
measurement each per round, compared pair by pair. The ratio of NEW to BASE within a round
carries the machine's drift on both sides, so that it cancels; each round runs the builds in the
order ABBA or BAAB, so that a load that moves during the round cancels too. The rounds' log
ratios are tested with the exact two-sided Wilcoxon signed-rank test, and the median ratio gets
the sign test's distribution-free interval."""
import math
import statistics

from .stats import ALPHA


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


def round_ratio(base, new):
    """One round's NEW over BASE, from its two runs of each in time order (ABBA or BAAB): the
    geometric mean of the four, which cancels a load that grows or falls steadily through the
    round and a step between the two middle runs."""
    return math.sqrt((new[0] * new[1]) / (base[0] * base[1]))


def round_drift(base, new):
    """How far the load moved within one round, as the round's own runs show it: the larger of
    each build's second run against its first, as a log ratio. A step in the load leaves at most
    half of it in the round's ratio."""
    return max(abs(math.log(base[1] / base[0])), abs(math.log(new[1] / new[0])))


def set_aside(drifts, threshold):
    """The rounds whose load changed within them far beyond the others' (over three times the
    median drift, and past the threshold): their halves did not run under like conditions."""
    typical = statistics.median(drifts)
    bar = max(3 * typical, math.log(1 + threshold / 100))
    return [i for i, d in enumerate(drifts) if d > bar]


def judged(p, ratio, interval, bounds, threshold, rounds):
    """The verdict of the kept rounds and, when inconclusive, why: slower or faster needs p below
    ALPHA, the median ratio past the threshold and the interval widened by the drift allowance
    (bounds) clear of 1; no change needs those bounds within the threshold."""
    lower, upper = bounds
    past = abs(ratio - 1) > threshold / 100
    if p < ALPHA and past and (lower > 1 or upper < 1):
        return ("slower" if ratio > 1 else "faster"), ""
    if 1 - threshold / 100 <= lower and upper <= 1 + threshold / 100:
        return "no change", ""
    if interval is None:
        return "inconclusive", f"{rounds} rounds give no 95 % interval of the ratio"
    if p < ALPHA and past:
        return "inconclusive", ("the change is within the drift allowance: take more rounds on "
                                "a steadier machine")
    return "inconclusive", (f"the 95 % interval of the ratio with the drift allowance, "
                            f"{lower:.3f}..{upper:.3f}, is wider than ±{threshold:g} %: take "
                            "more rounds")


def paired_verdict(rounds, threshold):
    """faster, slower, no change or inconclusive (with the reason), the test's text and the
    median ratio, for rounds of (BASE's two runs, NEW's two runs) each in time order.

    The rounds whose load changed within them are set aside. What a change of load leaves in the
    kept rounds' ratios is at most half their own drift: the median of it is the drift
    allowance, and a verdict of slower or faster needs the ratio's 95 % interval clear of 1 by
    it, as well as p below 0.05 and the median ratio past the threshold."""
    drifts = [round_drift(b, n) for b, n in rounds]
    aside = set_aside(drifts, threshold)
    kept = [r for i, r in enumerate(rounds) if i not in aside]
    ratios = [round_ratio(b, n) for b, n in kept]
    ratio = statistics.median(ratios)
    note = f"{len(aside)} of {len(rounds)} rounds set aside: the load changed within them" \
        if aside else ""
    reach = least_p(len(ratios))
    if reach >= ALPHA:
        why = f"{len(ratios)} rounds can show at best p = {reach:.2f}; take " \
            f"--rounds={rounds_to_reach() + len(aside)} or more"
        return "inconclusive", "; ".join(x for x in (note, why) if x), "-", ratio
    allowance = statistics.median(d for i, d in enumerate(drifts) if i not in aside) / 2
    p = p_value([math.log(r) for r in ratios])
    interval = ratio_interval(ratios)
    test = f"paired signed-rank p = {p:.3g}"
    if interval:
        test += f"; 95 % of ratio {interval[0]:.3f}..{interval[1]:.3f}"
    test += f"; drift allowance ±{100 * (math.exp(allowance) - 1):.1f} %"
    lower, upper = (interval[0] / math.exp(allowance), interval[1] * math.exp(allowance)) \
        if interval else (0, math.inf)
    verdict, why = judged(p, ratio, interval, (lower, upper), threshold, len(ratios))
    return verdict, "; ".join(x for x in (note, why) if x), test, ratio
