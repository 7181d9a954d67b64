"""Word error rate of a hypothesis against a reference: words compare in lower case, without
punctuation (the helper writes "I'm" and capitalises a segment's first word; the references and
pocketsphinx_continuous are lower case)."""
import re


ONES = ("zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
        "fifteen sixteen seventeen eighteen nineteen").split()
TENS = "_ _ twenty thirty forty fifty sixty seventy eighty ninety".split()
ORDINALS = {"one": "first", "two": "second", "three": "third", "five": "fifth", "eight": "eighth",
            "nine": "ninth", "twelve": "twelfth"}


def spoken(n):
    """A count as words, without "and" ("three hundred forty")."""
    if n < 20:
        return [ONES[n]]
    if n < 100:
        return [TENS[n // 10]] + ([ONES[n % 10]] if n % 10 else [])
    for scale, name in ((1_000_000, "million"), (1000, "thousand"), (100, "hundred")):
        if n >= scale:
            return spoken(n // scale) + [name] + (spoken(n % scale) if n % scale else [])
    return []


def ordinal(words):
    last = words[-1]
    if last in ORDINALS:
        last = ORDINALS[last]
    elif last.endswith("y"):
        last = last[:-1] + "ieth"
    else:
        last += "th"
    return words[:-1] + [last]


def read_out(token):
    """A number as the helper writes it, read out as it was said."""
    m = re.fullmatch(r"(\d{1,2}):(\d\d)", token)
    if m:
        hour, minutes = int(m.group(1)), int(m.group(2))
        if minutes == 0:
            return spoken(hour) + ["o'clock"]
        return spoken(hour) + (["oh"] + spoken(minutes) if minutes < 10 else spoken(minutes))
    m = re.fullmatch(r"([$£€]?)([\d,]+)(?:\.(\d+))?(%|st|nd|rd|th)?", token)
    if not m or not m.group(2).replace(",", ""):
        return [token]
    sign, whole, fraction, suffix = m.groups()
    n = int(whole.replace(",", ""))
    plain = not sign and not fraction and not suffix and "," not in whole
    if plain and 1510 <= n <= 2099 and n % 100 >= 10:
        said = spoken(n // 100) + spoken(n % 100)  # a year, said in pairs
    else:
        said = spoken(n)
    if sign:
        said.append({"$": "dollars", "£": "pounds", "€": "euros"}[sign])
        if fraction:
            said += ["and"] + spoken(int(fraction)) + ["cents"]
    elif fraction:
        said += ["point"] + [ONES[int(d)] for d in fraction]
    if suffix == "%":
        said.append("percent")
    elif suffix:
        said = ordinal(said)
    return said


def words(text):
    """Lower case words without marks; numbers read out as words, and the "and" inside a count
    ("three hundred and forty") left out, so that the helper's 340 reads as the words said."""
    out = []
    for token in text.lower().split():
        token = token.strip(".,?!:;\"()")
        if re.search(r"\d", token):
            out += read_out(token)
        else:
            out += re.sub(r"[^a-z' ]", " ", token).split()
    return [w for i, w in enumerate(out)
            if not (w == "and" and 0 < i < len(out) - 1 and out[i - 1] in ("hundred", "thousand")
                    and out[i + 1] in ONES + TENS)]


def wer(reference, hypothesis):
    wrong, count = errors(reference, hypothesis)
    return wrong / count


def errors(reference, hypothesis):
    """The word errors (substitutions, insertions, deletions) and the reference's length."""
    ref, hyp = words(reference), words(hypothesis)
    row = list(range(len(hyp) + 1))
    for i in range(1, len(ref) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(hyp) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] != hyp[j - 1]))
            diagonal = above
    return row[len(hyp)], len(ref)


def alignment(reference, hypothesis):
    """For each hypothesis word, the reference word it stands for (a match or a substitution) in
    a least-cost alignment, or None for an inserted word."""
    ref, hyp = words(reference), words(hypothesis)
    cost = [[0] * (len(hyp) + 1) for _ in range(len(ref) + 1)]
    for i in range(len(ref) + 1):
        cost[i][0] = i
    for j in range(len(hyp) + 1):
        cost[0][j] = j
    for i in range(1, len(ref) + 1):
        for j in range(1, len(hyp) + 1):
            cost[i][j] = min(cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                             cost[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]))
    stands_for = [None] * len(hyp)
    i, j = len(ref), len(hyp)
    while i > 0 and j > 0:
        if cost[i][j] == cost[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]):
            stands_for[j - 1] = i - 1
            i, j = i - 1, j - 1
        elif cost[i][j] == cost[i][j - 1] + 1:
            j -= 1
        else:
            i -= 1
    return stands_for
