// recompress-streams: writes <input> to <output> with every stream that is
// not an image decoded and compressed again with Flate, and unused objects
// dropped. Nothing is lost: only lossless filters are undone; the script
// never decodes images or metadata (MuPDF's writer still drops their ASCII
// layers). With --subset-fonts the embedded fonts are
// reduced to the glyphs used; a MuPDF without font subsetting fails
// instead of writing a file whose name promises subset fonts.
// Run as: mutool run recompress-streams.js [--subset-fonts] <input> <output>

var usage = "usage: mutool run recompress-streams.js [--subset-fonts] <input.pdf> <output.pdf>";

function fail(message, status) {
	print("recompress-streams: " + message);
	quit(status);
}

var subsetFonts = false;
var paths = [];
for (var a = 0; a < scriptArgs.length; ++a) {
	var arg = scriptArgs[a];
	if (arg === "--subset-fonts") subsetFonts = true;
	else if (arg.charAt(0) === "-") { print(usage); quit(2); }
	else paths.push(arg);
}
if (paths.length !== 2) {
	print(usage);
	quit(2);
}
if (subsetFonts && typeof PDFDocument.prototype.subsetFonts !== "function")
	fail("this MuPDF cannot subset fonts (--subset-fonts)", 3);

var losslessFilters = { FlateDecode: true, Fl: true, LZWDecode: true, LZW: true, ASCIIHexDecode: true,
	AHx: true, ASCII85Decode: true, A85: true, RunLengthDecode: true, RL: true };

// An entry that is missing, or null: MuPDF releases answer either with
// undefined, with JavaScript's null or with a null PDF object.
function absent(object) {
	return object === undefined || object === null || object.isNull();
}

function nameOf(object) {
	return !absent(object) && object.isName() ? object.asName() : null;
}

// True when every filter of the stream can be undone without loss.
function hasOnlyLosslessFilters(dictionary) {
	var filter = dictionary.get("Filter");
	if (absent(filter)) return true;
	if (filter.isName()) return losslessFilters[filter.asName()] === true;
	if (!filter.isArray()) return false;
	for (var i = 0; i < filter.length; ++i)
		if (losslessFilters[nameOf(filter.get(i))] !== true) return false;
	return true;
}

function isKept(dictionary) {
	var type = nameOf(dictionary.get("Type"));
	var subtype = nameOf(dictionary.get("Subtype"));
	return subtype === "Image" || type === "Metadata" || type === "XRef" || type === "ObjStm";
}

var doc = new PDFDocument(paths[0]);
if (doc.needsPassword()) fail("the document is encrypted", 3);

var count = doc.countObjects();
for (var number = 1; number < count; ++number) {
	var object = doc.newIndirect(number, 0);
	if (!object.isStream() || isKept(object) || !hasOnlyLosslessFilters(object)) continue;
	var data = object.readStream();
	// writeStream stores the decoded bytes without a filter; the save's
	// "compress" compresses them with Flate again.
	object.writeStream(data);
}

if (subsetFonts) doc.subsetFonts();
doc.save(paths[1], "compress,compress-fonts,garbage=4");
