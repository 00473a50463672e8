// The icon font the build lays out holds exactly the icons the interface uses: each
// icon class named in ui/ has a rule in the stylesheet with the package's code point,
// and the cut-down font has a glyph there (a missing one shows as an empty box).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { Blob, Face } from "harfbuzzjs";
import { codePointsIn, namesIn, solidFace, usedIcons } from "../../scripts/subset-icons.mjs";

const unicodes = (file) => new Set(new Face(new Blob(readFileSync(file))).collectUnicodes());

// Finding the names: whole hyphenated words, never a class built from a value.
for (const [text, names] of [
  ['<i class="fa fa-gear" aria-hidden="true"></i>', ["gear"]],
  ['<i class="fa fa-rotate-right"></i><i class="fa fa-rotate"></i>', ["rotate-right", "rotate"]],
  ["`<i class=\"fa fa-${icons[n.kind] || \"bell\"}\"></i>`", []],
  ['{ icon: "fa-shield-halved" }, class="fa"', ["shield-halved"]],
  ['<span class="sofa-cushion"></span>', []],
]) assert.deepEqual([...namesIn(text)], names, text);

// Code points from both kinds of rule: this interface's and the package's.
assert.deepEqual([...codePointsIn('.fa-gear::before { content: "\\f013"; }\n.fa-ban {\n  --fa: "\\f05e"; }\n.fa-x:before{content:"\\e0e3"}')],
  [["gear", 0xf013], ["ban", 0xf05e], ["x", 0xe0e3]]);

const built = process.env.TAROVELO_APP_DIR;
assert.ok(built, "TAROVELO_APP_DIR is not set (run through ctest)");
const font = unicodes(join(built, "ui/fontawesome.ttf"));
const { icons, styled } = usedIcons();
const problems = [];
for (const [name, point] of icons) {
  if (point === null) { problems.push(`fa-${name}: no icon of that name in Font Awesome`); continue; }
  if (styled.get(name) !== point) problems.push(`fa-${name}: the stylesheet maps it to ${styled.get(name)?.toString(16) ?? "nothing"}, the package to ${point.toString(16)}`);
  if (!font.has(point)) problems.push(`fa-${name}: no glyph ${point.toString(16)} in the built font`);
}
assert.deepEqual(problems, []);
// Nothing else: the cut is what keeps the first load small.
assert.deepEqual([...font].sort(), [...new Set(icons.values())].sort());
assert.ok(unicodes(solidFace).size > 10 * font.size, "the built font is not cut down");
console.log(`icon_font: passed (${icons.size} icons)`);
