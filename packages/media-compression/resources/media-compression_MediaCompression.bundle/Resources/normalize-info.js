// normalize-info: writes <input> to <output> with the entries of the
// document's Info dictionary whose value is null removed. A null entry and
// a missing one mean the same to a reader, yet tools differ in whether they
// keep it, which would make an otherwise equal rewrite look changed.
// Run as: mutool run normalize-info.js <input> <output>

var usage = "usage: mutool run normalize-info.js <input.pdf> <output.pdf>";

function fail(message, status) {
	print("normalize-info: " + message);
	quit(status);
}

if (scriptArgs.length !== 2 || scriptArgs[0].charAt(0) === "-" || scriptArgs[1].charAt(0) === "-") {
	print(usage);
	quit(2);
}

var input = scriptArgs[0];
var output = scriptArgs[1];
var doc = new PDFDocument(input);
var info = doc.getTrailer().get("Info");
var hasInfo = !(info === undefined || info === null || info.isNull());

if (hasInfo && info.isDictionary()) {
	var nullKeys = [];
	info.forEach(function (value, key) {
		// forEach hands (value, key) in some releases and (key, value) in
		// others: take whichever argument is the key's name.
		var name = typeof key === "string" ? key : value;
		var entry = typeof key === "string" ? value : key;
		if (entry === null || entry === undefined || entry.isNull()) nullKeys.push(name);
	});
	for (var i = 0; i < nullKeys.length; ++i) info.delete(nullKeys[i]);
} else if (hasInfo) {
	fail("the trailer's Info entry is not a dictionary", 3);
}

doc.save(output, "compress");
