"""The rule for the reasons that the gates' lists give (an untaken branch, a function the model
leaves out): real text, not a placeholder."""
import re

# At least this many words of three letters or more: "R E A S O N here" is no reason.
MIN_WORDS = 4
WORD = re.compile(r"[A-Za-z]{3,}")
PLACEHOLDER = re.compile(r"\b(REASON|TODO|FIXME|XXX|TBD)\b")


def fault(reason, min_words=MIN_WORDS):
    """Why reason is not a reason, or None when it is one. Letters spaced out one by one are
    read joined, so that a spaced placeholder is seen."""
    joined = re.sub(r"\b([A-Za-z]) (?=[A-Za-z]\b)", r"\1", reason)
    found = PLACEHOLDER.search(joined)
    if found:
        return "a placeholder (%s)" % found.group(0)
    if len(WORD.findall(reason)) < min_words:
        return "fewer than %d words of three letters or more" % min_words
    return None
