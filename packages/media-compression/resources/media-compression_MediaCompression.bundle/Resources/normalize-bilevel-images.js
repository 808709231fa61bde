// normalize-bilevel-images: writes <input> to <output> with every one-bit
// image (an image mask or an image of one bit per component) that is held
// in a CCITT, JBIG2, LZW, run-length or ASCII encoding decoded and stored
// again the way MuPDF's writer compresses one-bit samples (CCITT G4 with
// 1.21's "compress"). The samples stay exactly the same; the later stages
// then meet MuPDF's one encoding for all bilevel images, with no JBIG2
// globals or foreign parameters.
// Run as: mutool run normalize-bilevel-images.js <input> <output>

var usage = "usage: mutool run normalize-bilevel-images.js <input.pdf> <output.pdf>";

function fail(message, status) {
	print("normalize-bilevel-images: " + message);
	quit(status);
}

if (scriptArgs.length !== 2 || scriptArgs[0].charAt(0) === "-" || scriptArgs[1].charAt(0) === "-") {
	print(usage);
	quit(2);
}

// An entry that is missing, or null: MuPDF releases answer either with
// undefined, with JavaScript's null or with a null PDF object.
function absent(object) {
	return object === undefined || object === null || object.isNull();
}

function nameOf(object) {
	return !absent(object) && object.isName() ? object.asName() : null;
}

function filterNames(dictionary) {
	var filter = dictionary.get("Filter");
	if (absent(filter)) return [];
	if (filter.isName()) return [filter.asName()];
	var names = [];
	if (filter.isArray()) for (var i = 0; i < filter.length; ++i) names.push(nameOf(filter.get(i)));
	return names;
}

function isBilevelImage(dictionary) {
	if (nameOf(dictionary.get("Subtype")) !== "Image") return false;
	var mask = dictionary.get("ImageMask");
	if (!absent(mask) && mask.isBoolean() && mask.asBoolean()) return true;
	var bits = dictionary.get("BitsPerComponent");
	return !absent(bits) && bits.isNumber() && bits.asNumber() === 1;
}

// Already Flate alone, or not an encoding of samples this script rewrites
// (DCT or JPX hold no one-bit images worth touching here).
function needsRewrite(dictionary) {
	var names = filterNames(dictionary);
	if (names.length === 0) return false;
	if (names.length === 1 && (names[0] === "FlateDecode" || names[0] === "Fl")) return false;
	for (var i = 0; i < names.length; ++i)
		if (names[i] === "DCTDecode" || names[i] === "DCT" || names[i] === "JPXDecode" || names[i] === null) return false;
	return true;
}

var doc = new PDFDocument(scriptArgs[0]);
if (doc.needsPassword()) fail("the document is encrypted", 3);

var count = doc.countObjects();
for (var number = 1; number < count; ++number) {
	var object = doc.newIndirect(number, 0);
	if (!object.isStream() || !isBilevelImage(object) || !needsRewrite(object)) continue;
	// The decoded samples already honour BlackIs1 and the other parameters,
	// which go with the old filter.
	var samples = object.readStream();
	object.writeStream(samples);
	object.delete("DecodeParms");
	object.delete("JBIG2Globals");
}

doc.save(scriptArgs[1], "compress");
