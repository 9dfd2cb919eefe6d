"""The examples a reader finds in the README and on the documentation pages, read from the pages
themselves, so that what they show is what the tests run."""

from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
# The README first, then the site's pages: a page's examples may read what earlier ones on it wrote.
PAGES = [README] + sorted((ROOT / "docs").glob("*.md"))


def page_name(page):
    return str(page.relative_to(ROOT))


def fenced_blocks(page, language=None):
    """A page's fenced blocks, in order, as (language, text); only one language's when given."""
    blocks, current, lang = [], None, None
    for line in page.read_text(encoding="utf-8").splitlines():
        if current is None:
            if line.strip().startswith("```"):
                current, lang = [], line.strip()[3:].strip()
        elif line.strip() == "```":
            if language is None or lang == language:
                blocks.append((lang, "\n".join(current) + "\n"))
            current = None
        else:
            current.append(line)
    return blocks


def python_examples(pages=PAGES):
    """(page, text) of every Python example, page by page."""
    return [(page, text) for page in pages for _, text in fenced_blocks(page, "python")]
