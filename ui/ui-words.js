// Words that follow a number or a label the office chose: "1 voucher" but
// "2 vouchers", "a Vehicle Owner" but "an Asset Financier / Owner". Pure
// functions, so they can be checked without a browser.

// A whole number with "," between thousands ("1,250"), whatever the browser's language.
export function count(value) {
  return String(Math.trunc(Number(value) || 0)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

// The count and the noun that agrees with it; `many` defaults to `one` + "s".
export function counted(value, one, many = `${one}s`) {
  return `${count(value)} ${Math.trunc(Number(value) || 0) === 1 ? one : many}`;
}

// Words starting with a vowel letter that sound a consonant, and the reverse.
const soundsConsonant = /^(uni|use|usu|uti|ure|one|once|eu)/i;
const soundsVowel = /^(hour|honest|honou?r|heir)/i;
// Letters whose spoken name starts with a vowel sound ("an NTSA", "an SUV").
const vowelNamedLetters = "AEFHILMNORSX";

// "a" or "an" and the phrase, by how its first word is spoken. A short word in
// capitals is an abbreviation read letter by letter ("a PSV Matatu", "an NTSA
// Route"); a longer one is read as a word ("a SACCO Chairman").
export function withArticle(phrase) {
  const text = String(phrase ?? "").trim();
  const word = text.split(/[\s/]+/)[0] || "";
  let an;
  if (/^[A-Z]{2,4}$/.test(word)) an = vowelNamedLetters.includes(word[0]);
  else if (soundsConsonant.test(word)) an = false;
  else if (soundsVowel.test(word)) an = true;
  else an = /^[aeiou]/i.test(word);
  return `${an ? "an" : "a"} ${text}`;
}
