"""The README is the front page: every page of the site is linked from it, and every link on it
and between the pages leads to a file of the tree."""

import re

import pytest

from doc_examples import PAGES, README, ROOT

LINK = re.compile(r"\]\(([^)#\s]+)(?:#[^)]*)?\)")

if not README.exists():
    pytest.skip("runs from a source tree only", allow_module_level=True)


def links(page):
    """Links into the tree; the pictures the build draws (_generated/) exist only after it."""
    return [target for target in LINK.findall(page.read_text(encoding="utf-8"))
            if not re.match(r"[a-z]+:", target) and not target.startswith("_generated/")]


def test_the_readme_links_every_page_of_the_site():
    linked = {(README.parent / target).resolve() for target in links(README)}
    pages = {page.resolve() for page in PAGES if page != README and page.name != "changelog.md"}
    assert pages - linked == set()
    assert (ROOT / "CHANGELOG.md").resolve() in linked


@pytest.mark.parametrize("page", PAGES, ids=[p.name for p in PAGES])
def test_every_link_leads_to_a_file(page):
    broken = [target for target in links(page) if not (page.parent / target).exists()]
    assert broken == []
