// recompress-icc-gray-jpeg: writes <input> to <output> with every 8-bit
// image whose colour space is a one-component ICC profile re-encoded as a
// gray JPEG of quality Q, first downsampled to D dpi when it exceeds T dpi.
// The ICC profile stays with the image. An image's resolution is taken as
// if it covered the width of the smallest page using it: the real
// resolution is at least that, so no image ends below D dpi. A MuPDF
// without a JPEG encoder or resampling fails instead of leaving the images
// as they were.
// Run as: mutool run recompress-icc-gray-jpeg.js --subsample-dpi T,D --jpeg-quality Q <input> <output>

var usage = "usage: mutool run recompress-icc-gray-jpeg.js --subsample-dpi T,D --jpeg-quality Q <input.pdf> <output.pdf>";

function fail(message, status) {
	print("recompress-icc-gray-jpeg: " + message);
	quit(status);
}

function usageExit() {
	print(usage);
	quit(2);
}

function positiveInteger(text) {
	if (!/^[0-9]+$/.test(text)) return 0;
	var value = parseInt(text, 10);
	return value > 0 ? value : 0;
}

var threshold = 0, target = 0, quality = 0;
var paths = [];
for (var a = 0; a < scriptArgs.length; ++a) {
	var arg = scriptArgs[a];
	if (arg === "--subsample-dpi" && a + 1 < scriptArgs.length) {
		var pair = scriptArgs[++a].split(",");
		if (pair.length !== 2) usageExit();
		threshold = positiveInteger(pair[0]);
		target = positiveInteger(pair[1]);
	} else if (arg === "--jpeg-quality" && a + 1 < scriptArgs.length) {
		quality = positiveInteger(scriptArgs[++a]);
	} else if (arg.charAt(0) === "-") {
		usageExit();
	} else {
		paths.push(arg);
	}
}
if (paths.length !== 2 || threshold === 0 || target === 0 || target > threshold || quality === 0 || quality > 100)
	usageExit();
if (typeof Pixmap.prototype.asJPEG !== "function") fail("this MuPDF cannot encode JPEG", 3);
if (typeof Pixmap.prototype.warp !== "function") fail("this MuPDF cannot resample images", 3);

// An entry that is missing, or null: MuPDF releases answer either with
// undefined, with JavaScript's null or with a null PDF object.
function absent(object) {
	return object === undefined || object === null || object.isNull();
}

function nameOf(object) {
	return !absent(object) && object.isName() ? object.asName() : null;
}

function isICCGray(colorSpace) {
	if (absent(colorSpace)) return false;
	var space = colorSpace;
	if (!space.isArray() || space.length !== 2 || nameOf(space.get(0)) !== "ICCBased") return false;
	var n = space.get(1).get("N");
	return !absent(n) && n.isNumber() && n.asNumber() === 1;
}

function isCandidate(image) {
	if (nameOf(image.get("Subtype")) !== "Image") return false;
	if (!absent(image.get("ImageMask")) && image.get("ImageMask").asBoolean()) return false;
	// A Decode array, a mask or a Matte would need care a plain gray JPEG
	// cannot carry; such images keep their encoding.
	if (!absent(image.get("Decode")) || !absent(image.get("Mask")) || !absent(image.get("SMaskInData"))) return false;
	var bits = image.get("BitsPerComponent");
	if (absent(bits) || !bits.isNumber() || bits.asNumber() !== 8) return false;
	return isICCGray(image.get("ColorSpace"));
}

var doc = new PDFDocument(paths[0]);
if (doc.needsPassword()) fail("the document is encrypted", 3);

// Smallest page width in inches per image object number.
var widthInches = {};
function noteImages(resources, inches, depth) {
	if (depth > 8 || absent(resources)) return;
	var xobjects = resources.get("XObject");
	if (!xobjects.isDictionary()) return;
	xobjects.forEach(function (first, second) {
		var object = typeof first === "string" ? second : first;
		if (absent(object) || !object.isIndirect()) return;
		var number = object.asIndirect();
		var resolved = object;
		var subtype = nameOf(resolved.get("Subtype"));
		if (subtype === "Image") {
			if (widthInches[number] === undefined || inches < widthInches[number]) widthInches[number] = inches;
		} else if (subtype === "Form") {
			noteImages(resolved.get("Resources"), inches, depth + 1);
		}
	});
}

for (var p = 0; p < doc.countPages(); ++p) {
	var page = doc.findPage(p);
	var box = page.getInheritable ? page.getInheritable("MediaBox") : page.get("MediaBox");
	var inches = 8.5;
	if (!absent(box) && box.isArray() && box.length === 4) inches = Math.abs(box.get(2).asNumber() - box.get(0).asNumber()) / 72;
	if (inches <= 0) continue;
	var resources = page.getInheritable ? page.getInheritable("Resources") : page.get("Resources");
	noteImages(resources, inches, 0);
}

for (var key in widthInches) {
	var reference = doc.newIndirect(parseInt(key, 10), 0);
	var image = reference;
	if (!image.isStream() || !isCandidate(image)) continue;
	var width = image.get("Width").asNumber();
	var height = image.get("Height").asNumber();
	var pixmap = doc.loadImage(reference).toPixmap();
	var dpi = width / widthInches[key];
	if (dpi > threshold) {
		var scale = target / dpi;
		var newWidth = Math.max(1, Math.round(width * scale));
		var newHeight = Math.max(1, Math.round(height * scale));
		pixmap = pixmap.warp([0, 0, width, 0, width, height, 0, height], newWidth, newHeight);
		width = newWidth;
		height = newHeight;
	}
	var jpeg = pixmap.asJPEG(quality, false);
	if (jpeg.length >= image.readRawStream().length && width === image.get("Width").asNumber()) continue;
	image.writeRawStream(jpeg);
	image.put("Filter", doc.newName("DCTDecode"));
	image.delete("DecodeParms");
	image.put("Width", width);
	image.put("Height", height);
	image.put("BitsPerComponent", 8);
}

doc.save(paths[1], "compress,garbage=4");
